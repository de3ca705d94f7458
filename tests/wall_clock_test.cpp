/*
 * Checks the clock's unit, its epoch and its rounding: a tick is 100ns, so ten make a microsecond.
 */
#include "passes/wall_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>

namespace {

using splitbench::elapsedMicros;
using splitbench::wallTicks;

TEST(ElapsedMicros, TruncatesTowardZero) {
  struct Case {
    int64_t start;
    int64_t end;
    int64_t expected;
  };
  // A difference of -19 ticks gives -1, where rounding down would give -2.
  const Case cases[] = {
      {0, 0, 0},      {0, 9, 0},  {0, 10, 1},   {100, 125, 2},
      {125, 100, -2}, {0, -9, 0}, {0, -19, -1}, {-5, 15'000'000, 1'500'000},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(elapsedMicros(c.start, c.end), c.expected) << c.start << " -> " << c.end;
  }
}

TEST(WallTicks, CountsHundredsOfNanosecondsOfCalendarTime) {
  const auto before = std::chrono::system_clock::now().time_since_epoch();
  const int64_t ticks = wallTicks();
  const auto after = std::chrono::system_clock::now().time_since_epoch();
  const auto toTicks = [](auto sinceEpoch) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(sinceEpoch).count() / 100;
  };
  // Both bounds are inclusive because the three readings can share one tick. The order holds only
  // while the system clock is not set back between them.
  EXPECT_GE(ticks, toTicks(before));
  EXPECT_LE(ticks, toTicks(after));
}

}  // namespace
