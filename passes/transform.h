#pragma once

#include <cstdint>

#include "splitbench/limits.h"

namespace splitbench {

// Every array of the benchmark, and so every pass and every check, has this many elements.
inline constexpr int32_t kElementCount = limits::kElementCount;

// The recurrence x <- (x * 23 + 4203) rem 4748, 100 times per element. Its 32-bit arithmetic
// is sized for inputs below 2^15: the largest intermediate value, 23 * (2^15 - 1) + 4203,
// arises in the first step, and every later value lies in 0 ... 4747.
inline constexpr int32_t kMultiplier = 23;
inline constexpr int32_t kIncrement = 4203;
inline constexpr int32_t kModulus = 4748;
inline constexpr int32_t kSteps = 100;

// One element's work: truncate to an integer, run the recurrence, return the result as a float.
float transformElement(float value);

// out[i] = transformElement(in[i]) for i in 0 ... count - 1; a count of 0 or less writes nothing.
// Every pass runs its elements through this one function, so all of them time the same code.
void transformRange(const float* in, float* out, int32_t count);

}  // namespace splitbench
