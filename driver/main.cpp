#include <cstdlib>
#include <exception>
#include <iostream>

#include "driver/benchmark.h"

// Exit status 0: a complete report, every result validated and written. 1: a mismatch, a
// write error, or a failure of the run itself, named on standard error.
int main() {
  try {
    return splitbench::runBenchmark();
  } catch (const std::exception& error) {
    std::cerr << "splitbench: " << error.what() << std::endl;
    return EXIT_FAILURE;
  }
}
