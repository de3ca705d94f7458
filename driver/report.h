#pragma once

#include <cstdint>
#include <string>

namespace splitbench {

// The report's figures and lines, as the program prints them.

int64_t nanosPerElement(int64_t micros);
double speedupOver(int64_t baselineMicros, int64_t micros);
std::string formatSpeedup(double speedup);

std::string headerLine();
std::string sequentialLine(int64_t micros);
std::string threadCountLine(int32_t threads, int64_t micros, int64_t baselineMicros);
std::string openMpWarningLine(int32_t team);
std::string openMpLine(int64_t micros, int64_t baselineMicros);
std::string promptText();

// Writes one line to standard output and flushes it, so that it is visible at once.
void printLine(const std::string& text);
// Writes text without a line end and flushes it.
void printPrompt(const std::string& text);
// The errno of the first failed write to standard output, or 0 when every write succeeded.
int outputError();

}  // namespace splitbench
