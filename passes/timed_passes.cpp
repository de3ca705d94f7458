/*
 * Brackets the plain and the threaded transform with two clock readings each.
 */
#include "passes/timed_passes.h"

#include "passes/threaded_pass.h"
#include "passes/transform.h"
#include "passes/wall_clock.h"

namespace splitbench {

int64_t timeSequential(const float* in, float* out) {
  const int64_t start = wallTicks();
  transformRange(in, out, kElementCount);
  return elapsedMicros(start, wallTicks());
}

int64_t timeThreaded(const float* in, float* out, int32_t threadCount) {
  const int64_t start = wallTicks();
  // Joins its workers before returning, so the second reading comes after the last block is done.
  runThreaded(in, out, threadCount);
  return elapsedMicros(start, wallTicks());
}

}  // namespace splitbench
