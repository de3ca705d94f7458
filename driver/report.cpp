#include "driver/report.h"

#include <cerrno>
#include <iostream>
#include <sstream>

#include "driver/thread_counts.h"
#include "passes/transform.h"
#include "splitbench/report_lines.h"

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

using report_lines::fillLine;

std::string speedupText(int64_t micros, int64_t baselineMicros) {
  return formatSpeedup(speedupOver(baselineMicros, micros));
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
  return fillLine(report_lines::kHeaderLine, {{"elements", std::to_string(kElementCount)}});
}

std::string sequentialLine(int64_t micros) {
  return fillLine(
      report_lines::kSequentialLine,
      {{"micros", std::to_string(micros)}, {"nanos", std::to_string(nanosPerElement(micros))}});
}

std::string threadCountLine(int32_t threads, int64_t micros, int64_t baselineMicros) {
  return fillLine(report_lines::kThreadsLine, {{"threads", std::to_string(threads)},
                                               {"micros", std::to_string(micros)},
                                               {"nanos", std::to_string(nanosPerElement(micros))},
                                               {"speedup", speedupText(micros, baselineMicros)}});
}

std::string openMpWarningLine(int32_t team) {
  return fillLine(report_lines::kTeamWarningLine,
                  {{"threads", std::to_string(team)}, {"team", std::to_string(kOpenMpTeam)}});
}

std::string openMpLine(int64_t micros, int64_t baselineMicros) {
  return fillLine(report_lines::kOpenmpLine, {{"team", std::to_string(kOpenMpTeam)},
                                              {"micros", std::to_string(micros)},
                                              {"nanos", std::to_string(nanosPerElement(micros))},
                                              {"speedup", speedupText(micros, baselineMicros)}});
}

std::string promptText() {
  return std::string(report_lines::kPromptLine);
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
