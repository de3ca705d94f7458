#include <cstdlib>
#include <ctime>
#include <iostream>
#include <system_error>

#include "driver/benchmark.h"
#include "passes/timed_passes.h"

namespace splitbench {

namespace {

// Every pass of the run, each parallel one checked against the sequential result. The arrays
// live exactly as long as this call. Returns the mismatches the checks counted.
int32_t runPasses() {
  // Set-up
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  ArraySet arrays = allocateArraySet();
  fillArraySet(arrays);

  // Sequential passes: a warm-up, then the baseline of every speedup
  printLine(sequentialLine(timeSequential(arrays.warmInput.get(), arrays.warmOutput.get())));
  arrays.baselineMicros = timeSequential(arrays.input.get(), arrays.reference.get());
  printLine(sequentialLine(arrays.baselineMicros));

  // Parallel passes
  const int32_t mismatches = runThreadSweep(arrays);
  return mismatches + runOpenMpStage(arrays);
}

}  // namespace

int runBenchmark() {
  printLine(headerLine());
  const int32_t mismatches = runPasses();

  // Closing prompt
  printLine("");
  printPrompt(promptText());
  std::cin.get();

  if (outputError() != 0) {
    std::cerr << "splitbench: write error: " << std::generic_category().message(outputError())
              << std::endl;
    return EXIT_FAILURE;
  }
  return mismatches > 0 ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace splitbench
