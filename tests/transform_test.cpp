#include "passes/transform.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace {

using splitbench::kModulus;
using splitbench::transformElement;
using splitbench::transformRange;

TEST(TransformElement, KnownValues) {
  struct Case {
    float input;
    float expected;
  };
  const Case cases[] = {
      {1.0F, 461.0F},
      {7.9F, 15.0F},  // truncates to 7
      {7.0F, 15.0F},
      {32767.0F, 579.0F},  // the largest input: its first step is the largest intermediate value
      // The first steps stay negative (-4553, -808, -137) before the value turns positive;
      // computed by hand with the truncating remainder.
      {-1000.0F, 4440.0F},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(transformElement(c.input), c.expected) << "input " << c.input;
  }
}

TEST(TransformElement, InputsEqualModuloTheModulusAgree) {
  for (const float base : {0.0F, 5.0F, 461.0F, 4747.0F}) {
    for (const int multiple : {1, 2, 6}) {
      const auto shifted = base + static_cast<float>(multiple * kModulus);
      EXPECT_EQ(transformElement(shifted), transformElement(base)) << base << " + " << multiple;
    }
  }
  // A negative input whose remainders are negative for a while ends where its positive
  // counterpart does.
  EXPECT_EQ(transformElement(-1000.0F), transformElement(-1000.0F + static_cast<float>(kModulus)));
}

TEST(TransformElement, ResultsAreWholeNumbersBelowTheModulus) {
  for (int32_t input = 0; input < 32768; input += 97) {
    const float result = transformElement(static_cast<float>(input));
    EXPECT_GE(result, 0.0F);
    EXPECT_LT(result, static_cast<float>(kModulus));
    EXPECT_EQ(result, std::trunc(result));
  }
}

TEST(TransformRange, WritesExactlyCountElementsInOrder) {
  const std::array<float, 5> in{1.0F, 7.9F, 32767.0F, 1.0F, 1.0F};
  std::array<float, 5> out{-1.0F, -1.0F, -1.0F, -1.0F, -1.0F};
  transformRange(in.data(), out.data(), 3);
  EXPECT_EQ(out, (std::array<float, 5>{461.0F, 15.0F, 579.0F, -1.0F, -1.0F}));
}

TEST(TransformRange, NonPositiveCountWritesNothing) {
  const std::array<float, 2> in{1.0F, 1.0F};
  for (const int32_t count : {0, -1, -1000}) {
    std::array<float, 2> out{-1.0F, -1.0F};
    transformRange(in.data(), out.data(), count);
    EXPECT_EQ(out, (std::array<float, 2>{-1.0F, -1.0F})) << "count " << count;
  }
}

}  // namespace
