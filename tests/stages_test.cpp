/*
 * Runs the thread sweep and the OpenMP stage on real arrays and checks both the count they return
 * and the lines they print. Timings vary, so only the fixed start of a timing line is compared.
 * Errors are provoked by altering the reference, not the passes: correct passes then mismatch at
 * known places, which tests the counting and the order of the lines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "driver/benchmark.h"
#include "passes/timed_passes.h"
#include "passes/transform.h"

namespace {

using namespace splitbench;

constexpr auto kCount = static_cast<std::size_t>(kElementCount);

// Empty text gives no lines, and a last line without a newline still counts.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// A filled array set with its reference, as the run has it when the parallel stages begin.
class Stages : public testing::Test {
 protected:
  // Runs before each test, so a corrupted reference does not reach the next one. The input must be
  // filled before the sequential pass reads it; that pass supplies both the reference and the
  // baseline time.
  void SetUp() override {
    arrays = allocateArraySet();
    fillArraySet(arrays);
    arrays.baselineMicros = timeSequential(arrays.input.get(), arrays.reference.get());
  }

  // Makes three reference elements wrong, so that every correct pass differs there.
  void corruptReference() {
    for (const std::size_t at : {std::size_t{0}, kCount / 2, kCount - 1}) {
      arrays.reference[at] += 1.0F;
    }
  }

  bool candidateIsClear() const {
    return std::all_of(arrays.candidate.get(), arrays.candidate.get() + kCount,
                       [](float value) { return value == 0.0F; });
  }

  ArraySet arrays;
};

// The line the sweep prints for `threads`, whatever the figures.
void expectThreadCountLine(const std::string& line, std::size_t threads) {
  // A backward search from position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(line.rfind("Runtime for " + std::to_string(threads) + " threads: ", 0), 0U) << line;
}

const std::string kThreeMismatches =
    "Problem with algorithm : 3 differences with Original Algorithm.";

TEST_F(Stages, SweepOfCorrectPassesCountsNothing) {
  testing::internal::CaptureStdout();
  const int32_t mismatches = runThreadSweep(arrays);
  const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStdout());
  EXPECT_EQ(mismatches, 0);
  ASSERT_EQ(lines.size(), 8U);
  for (std::size_t threads = 1; threads <= 8; ++threads) {
    expectThreadCountLine(lines[threads - 1], threads);
  }
  EXPECT_TRUE(candidateIsClear());
}

TEST_F(Stages, SweepReportsEachThreadCountsMismatchesBeforeItsLine) {
  corruptReference();
  testing::internal::CaptureStdout();
  const int32_t mismatches = runThreadSweep(arrays);
  const std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStdout());
  // The same three places differ in each of the eight passes, and the sweep returns the sum, 24.
  EXPECT_EQ(mismatches, 8 * 3);
  ASSERT_EQ(lines.size(), 16U);
  for (std::size_t threads = 1; threads <= 8; ++threads) {
    // Lines come in pairs: thread count 1 has indices 0 and 1, thread count 8 has 14 and 15.
    EXPECT_EQ(lines[2 * threads - 2], kThreeMismatches);
    expectThreadCountLine(lines[2 * threads - 1], threads);
  }
  EXPECT_TRUE(candidateIsClear());
}

TEST_F(Stages, OpenMpStageReportsItsMismatchesBeforeItsLine) {
  corruptReference();
  testing::internal::CaptureStdout();
  const int32_t mismatches = runOpenMpStage(arrays);
  std::vector<std::string> lines = linesOf(testing::internal::GetCapturedStdout());
  EXPECT_EQ(mismatches, 3);
  // The team is the runtime's; drop its warning, which the program tests check.
  if (!lines.empty() && lines[0].rfind("OpenMP used ", 0) == 0) {
    lines.erase(lines.begin());
  }
  ASSERT_EQ(lines.size(), 2U);
  EXPECT_EQ(lines[0], kThreeMismatches);
  // The line says 4 even when the dropped warning gave another team size.
  EXPECT_EQ(lines[1].rfind("Runtime for OpenMP with 4 threads: ", 0), 0U) << lines[1];
  EXPECT_TRUE(candidateIsClear());
}

}  // namespace
