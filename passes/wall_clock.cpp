/*
 * Reads the system clock as a tick count and converts tick differences to microseconds.
 */
#include "passes/wall_clock.h"

#include <chrono>
#include <ratio>

namespace splitbench {

namespace {
using Ticks = std::chrono::duration<int64_t, std::ratio<1, 10'000'000>>;
// 10,000,000 ticks a second over 1,000,000 microseconds a second.
constexpr int64_t kTicksPerMicrosecond = 10;
}  // namespace

int64_t wallTicks() {
  const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration_cast<Ticks>(sinceEpoch).count();
}

int64_t elapsedMicros(int64_t startTicks, int64_t endTicks) {
  return (endTicks - startTicks) / kTicksPerMicrosecond;
}

}  // namespace splitbench
