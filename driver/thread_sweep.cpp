/*
 * Times the threaded pass at each thread count in turn, a warm-up before each, and sums the
 * mismatches.
 */
#include "check/result_check.h"
#include "driver/benchmark.h"
#include "passes/timed_passes.h"

namespace splitbench {

int32_t runThreadSweep(ArraySet& arrays) {
  const auto warmUp = [&arrays] {
    timeThreaded(arrays.warmInput.get(), arrays.warmOutput.get(), kMaxThreads);
  };

  int32_t mismatches = 0;
  warmUp();
  for (int32_t threads = 1; threads <= kMaxThreads; ++threads) {
    warmUp();
    const int64_t micros = timeThreaded(arrays.input.get(), arrays.candidate.get(), threads);
    // Must follow its pass directly: the zeroing keeps a right value from surviving into the next
    // pass.
    mismatches += checkResults(arrays.reference.get(), arrays.candidate.get());
    printLine(threadCountLine(threads, micros, arrays.baselineMicros));
  }
  return mismatches;
}

}  // namespace splitbench
