#pragma once

#include <cstdint>

namespace splitbench {

// The system's calendar clock in 100-nanosecond ticks. It is not a steady clock on purpose:
// the report shows wall time as the system keeps it, so a clock set back during a pass shows
// as a negative time instead of being hidden.
int64_t wallTicks();

// Whole microseconds between two wallTicks readings, truncated toward zero.
int64_t elapsedMicros(int64_t startTicks, int64_t endTicks);

}  // namespace splitbench
