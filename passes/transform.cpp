/*
 * Applies the recurrence to single elements and to ranges of them.
 */
#include "passes/transform.h"

namespace splitbench {

float transformElement(float value) {
  auto x = static_cast<int32_t>(value);
  for (int32_t step = 0; step < kSteps; ++step) {
    // From 1, the first step gives 1 * 23 + 4203 = 4226, already below 4748.
    x = (x * kMultiplier + kIncrement) % kModulus;
  }
  return static_cast<float>(x);
}

void transformRange(const float* in, float* out, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    out[i] = transformElement(in[i]);
  }
}

}  // namespace splitbench
