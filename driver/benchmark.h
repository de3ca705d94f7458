#pragma once

#include <cstdint>

#include "driver/array_set.h"
#include "driver/report.h"
#include "driver/thread_counts.h"

namespace splitbench {

// The run, in order, after the array set is allocated and filled.

// The eight threaded passes; returns the mismatches their checks counted.
int32_t runThreadSweep(ArraySet& arrays);
// The OpenMP pass; returns the mismatches its check counted.
int32_t runOpenMpStage(ArraySet& arrays);
// One whole benchmark run, from the header to the keystroke; returns the exit status.
int runBenchmark();

}  // namespace splitbench
