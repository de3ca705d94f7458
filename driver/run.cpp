#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iostream>

#include "driver/benchmark.h"
#include "passes/timed_passes.h"

namespace splitbench {

int runBenchmark() {
  // Set-up
  printLine(headerLine());
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  ArraySet arrays = allocateArraySet();
  fillArraySet(arrays);

  // Sequential passes: a warm-up, then the baseline of every speedup
  printLine(sequentialLine(timeSequential(arrays.warmInput.get(), arrays.warmOutput.get())));
  arrays.baselineMicros = timeSequential(arrays.input.get(), arrays.reference.get());
  printLine(sequentialLine(arrays.baselineMicros));

  // Parallel passes, each checked against the baseline's result
  int32_t mismatches = runThreadSweep(arrays);
  mismatches += runOpenMpStage(arrays);
  arrays = ArraySet{};

  // Closing prompt
  printLine("");
  printPrompt("Press ENTER to close window...");
  std::cin.get();

  if (outputError() != 0) {
    std::cerr << "splitbench: write error: " << std::strerror(outputError()) << std::endl;
    return EXIT_FAILURE;
  }
  return mismatches > 0 ? EXIT_FAILURE : EXIT_SUCCESS;
}

}  // namespace splitbench
