/*
 * Pins the report's arithmetic and its exact wording: first the two figures, nanoseconds per
 * element and speedup, on their own, then whole output lines that combine them. The times are
 * fixed numbers, so nothing is measured here.
 */
#include "driver/report.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

using namespace splitbench;

TEST(Report, NanosPerElementTruncatesTowardZero) {
  // The figure is micros times 1000 over the 2062336 elements: 2062us gives 2062000, just short of
  // one per element, and 2063us reaches it. 865318us gives 419.58, cut to 419.
  struct Case {
    int64_t micros;
    int64_t expected;
  };
  // clang-format off
  const Case cases[] = {
      {0, 0},          {2062, 0},       {2063, 1},        {-2062, 0},
      {-2063, -1},     {865318, 419},   {1'000'000, 484}, {-1'000'000, -484},
      {9'000'000'000'000, 4'363'983'366},  // far past 32 bits
  };
  // clang-format on
  for (const Case& c : cases) {
    EXPECT_EQ(nanosPerElement(c.micros), c.expected) << c.micros << "us";
  }
}

TEST(Report, SpeedupUsesTheStreamsDefaultFormat) {
  struct Case {
    int64_t baseline;
    int64_t micros;
    const char* expected;
  };
  // A zero time must give an infinity with the baseline's sign, so the division has to be done in
  // floating point.
  const Case cases[] = {
      {200, 100, "2"},
      {100, 300, "0.333333"},
      {865318, 861571, "1.00435"},
      {123456789, 1, "1.23457e+08"},
      {100, 0, "inf"},
      {100, -50, "-2"},
      {-100, 0, "-inf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatSpeedup(speedupOver(c.baseline, c.micros)), c.expected)
        << c.baseline << " / " << c.micros;
  }
}

TEST(Report, LinesReadByteForByte) {
  EXPECT_EQ(headerLine(), "Considering arrays of size 2062336");
  EXPECT_EQ(sequentialLine(865318), "Runtime for sequential version: 865318us 419ns/op");
  EXPECT_EQ(sequentialLine(-25), "Runtime for sequential version: -25us 0ns/op");
  // The pass's own time comes before the baseline here, the reverse of speedupOver.
  EXPECT_EQ(threadCountLine(1, 861571, 865318),
            "Runtime for 1 threads: 861571us 417ns/op - Speedup = 1.00435");
  EXPECT_EQ(threadCountLine(8, 0, 865318), "Runtime for 8 threads: 0us 0ns/op - Speedup = inf");
  EXPECT_EQ(openMpWarningLine(3), "OpenMP used 3 threads (expected 4 threads) ...");
  EXPECT_EQ(openMpWarningLine(1), "OpenMP used 1 threads (expected 4 threads) ...");
  EXPECT_EQ(openMpLine(250594, 865888),
            "Runtime for OpenMP with 4 threads: 250594us 121ns/op - Speedup = 3.45534");
}

}  // namespace
