#include "driver/report.h"

#include <cerrno>
#include <iostream>
#include <sstream>

#include "driver/thread_counts.h"
#include "passes/transform.h"

namespace splitbench {

namespace {

int firstOutputError = 0;

// Errors on standard output do not stop the run; the first one is kept for the exit status.
// errno still holds its reason here, since this runs right after each write. The one line
// written elsewhere, the check's mismatch line, is followed by one of ours with only
// formatting in between, and a stream that failed stays failed.
void noteOutputError() {
  if (!std::cout && firstOutputError == 0) {
    firstOutputError = errno != 0 ? errno : EIO;
  }
}

std::string timingFields(int64_t micros) {
  return std::to_string(micros) + "us " + std::to_string(nanosPerElement(micros)) + "ns/op";
}

std::string speedupField(int64_t micros, int64_t baselineMicros) {
  return " - Speedup = " + formatSpeedup(speedupOver(baselineMicros, micros));
}

}  // namespace

int64_t nanosPerElement(int64_t micros) {
  return micros * 1000 / kElementCount;
}

double speedupOver(int64_t baselineMicros, int64_t micros) {
  return static_cast<double>(baselineMicros) / static_cast<double>(micros);
}

std::string formatSpeedup(double speedup) {
  std::ostringstream text;
  text << speedup;
  return text.str();
}

std::string headerLine() {
  return "Considering arrays of size " + std::to_string(kElementCount);
}

std::string sequentialLine(int64_t micros) {
  return "Runtime for sequential version: " + timingFields(micros);
}

std::string threadCountLine(int32_t threads, int64_t micros, int64_t baselineMicros) {
  return "Runtime for " + std::to_string(threads) + " threads: " + timingFields(micros) +
         speedupField(micros, baselineMicros);
}

std::string openMpWarningLine(int32_t team) {
  return "OpenMP used " + std::to_string(team) + " threads (expected " +
         std::to_string(kOpenMpTeam) + " threads) ...";
}

std::string openMpLine(int64_t micros, int64_t baselineMicros) {
  return "Runtime for OpenMP with " + std::to_string(kOpenMpTeam) +
         " threads: " + timingFields(micros) + speedupField(micros, baselineMicros);
}

void printLine(const std::string& text) {
  std::cout << text << std::endl;
  noteOutputError();
}

void printPrompt(const std::string& text) {
  std::cout << text << std::flush;
  noteOutputError();
}

int outputError() {
  return firstOutputError;
}

}  // namespace splitbench
