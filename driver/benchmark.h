#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "passes/transform.h"

namespace splitbench {

// The largest thread count of the sweep, and the thread count of every warm-up pass.
inline constexpr int32_t kMaxThreads = 8;
// The OpenMP team size that the OpenMP stage expects and that its report line names.
inline constexpr int32_t kOpenMpTeam = 4;

// The arrays of one run, each of kElementCount floats, and the baseline of every speedup.
struct ArraySet {
  std::unique_ptr<float[]> input;
  std::unique_ptr<float[]> reference;
  std::unique_ptr<float[]> candidate;
  std::unique_ptr<float[]> warmInput;
  std::unique_ptr<float[]> warmOutput;
  int64_t baselineMicros = 0;
};

// --- The run, in order --------------------------------------------------------------------

// Allocates the five arrays; throws std::runtime_error when they do not fit in memory.
ArraySet allocateArraySet();
// Fills input and warmInput with alternate draws of the seeded generator, the rest with 0.
void fillArraySet(ArraySet& arrays);
// The eight threaded passes; returns the mismatches their checks counted.
int32_t runThreadSweep(ArraySet& arrays);
// The OpenMP pass; returns the mismatches its check counted.
int32_t runOpenMpStage(ArraySet& arrays);
// One whole benchmark run, from the header to the keystroke; returns the exit status.
int runBenchmark();

// --- The report ---------------------------------------------------------------------------

int64_t nanosPerElement(int64_t micros);
double speedupOver(int64_t baselineMicros, int64_t micros);
std::string formatSpeedup(double speedup);

std::string headerLine();
std::string sequentialLine(int64_t micros);
std::string threadCountLine(int32_t threads, int64_t micros, int64_t baselineMicros);
std::string openMpWarningLine(int32_t team);
std::string openMpLine(int64_t micros, int64_t baselineMicros);

// Writes one line to standard output and flushes it, so that it is visible at once.
void printLine(const std::string& text);
// Writes text without a line end and flushes it.
void printPrompt(const std::string& text);
// The errno of the first failed write to standard output, or 0 when every write succeeded.
int outputError();

}  // namespace splitbench
