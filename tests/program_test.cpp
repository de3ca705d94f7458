// Runs the built program as a user would, through the shell, and reads what it printed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <regex>
#include <string>
#include <vector>

#include "passes/transform.h"
#include "shell_run.h"

namespace {

using splitbench::kElementCount;

using Outcome = ShellRun;

// `prefix` goes before the program (environment, prlimit), `suffix` after it (arguments,
// redirections). Standard input is /dev/null unless the suffix says otherwise.
Outcome runProgram(const std::string& prefix, const std::string& suffix = "") {
  return runInShell(prefix + " '" SPLITBENCH_BINARY "'", suffix);
}

std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type begin = 0;
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  lines.push_back(text.substr(begin));  // what follows the last line end
  return lines;
}

// Matches `line` against `pattern`, whose first two groups are the microseconds and the
// nanoseconds per element, and checks that the two agree; returns the microseconds.
int64_t expectTiming(const std::string& line, const std::regex& pattern, std::smatch& match) {
  EXPECT_TRUE(std::regex_match(line, match, pattern)) << "line: " << line;
  if (match.empty()) {
    return 0;
  }
  const int64_t micros = std::stoll(match[1]);
  EXPECT_EQ(std::stoll(match[2]), micros * 1000 / kElementCount) << "line: " << line;
  return micros;
}

void expectSpeedup(const std::string& printed, int64_t baseline, int64_t micros) {
  const double speedup = std::strtod(printed.c_str(), nullptr);
  const double expected = static_cast<double>(baseline) / static_cast<double>(micros);
  if (std::isinf(expected)) {
    EXPECT_EQ(speedup, expected) << printed;
  } else {
    EXPECT_NEAR(speedup, expected, std::fabs(expected) * 1e-5) << printed;
  }
}

// Checks the whole report of a clean run, line by line, with figures that agree with each
// other, and stores in `team` the OpenMP team it names: 4, or the one its warning gives.
void expectCompleteReport(const std::string& out, int& team) {
  const std::regex sequential(R"(Runtime for sequential version: (-?\d+)us (-?\d+)ns/op)");
  const std::regex threaded(
      R"(Runtime for (\d+) threads: (-?\d+)us (-?\d+)ns/op - Speedup = (-?(?:inf|[0-9.e+-]+)))");
  const std::regex warning(R"(OpenMP used (\d+) threads \(expected 4 threads\) \.\.\.)");
  const std::regex openMp(
      R"(Runtime for OpenMP with 4 threads: (-?\d+)us (-?\d+)ns/op - Speedup = (-?(?:inf|[0-9.e+-]+)))");

  const std::vector<std::string> lines = splitLines(out);
  ASSERT_GE(lines.size(), 14U) << out;
  std::size_t at = 0;
  EXPECT_EQ(lines[at++], "Considering arrays of size 2062336");
  std::smatch match;
  expectTiming(lines[at++], sequential, match);
  const int64_t baseline = expectTiming(lines[at++], sequential, match);

  for (int threads = 1; threads <= 8; ++threads) {
    const std::string& line = lines[at++];
    ASSERT_TRUE(std::regex_match(line, match, threaded)) << "line: " << line;
    EXPECT_EQ(std::stoi(match[1]), threads);
    const int64_t micros = std::stoll(match[2]);
    EXPECT_EQ(std::stoll(match[3]), micros * 1000 / kElementCount) << line;
    expectSpeedup(match[4], baseline, micros);
  }

  team = 4;
  if (std::regex_match(lines[at], match, warning)) {
    team = std::stoi(match[1]);
    EXPECT_NE(team, 4) << "a team of 4 is not warned about";
    ++at;
  }
  ASSERT_EQ(lines.size(), at + 3) << out;
  const int64_t micros = expectTiming(lines[at++], openMp, match);
  if (!match.empty()) {
    expectSpeedup(match[3], baseline, micros);
  }
  EXPECT_EQ(lines[at++], "");
  EXPECT_EQ(lines[at++], "Press ENTER to close window...") << "the prompt ends the output";
}

TEST(Program, PrintsTheWholeReportAndExitsAtEndOfInput) {
  const Outcome run = runProgram("env OMP_NUM_THREADS=4");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  int team = 0;
  expectCompleteReport(run.out, team);
  EXPECT_EQ(team, 4);
}

// Whatever arrives on the command line, on standard input or in the OpenMP runtime's
// settings, the run completes with the same report and exit status.
struct BadInput {
  const char* name;
  const char* prefix;
  const char* suffix;
  int team;  // the OpenMP team the report must name
};

void PrintTo(const BadInput& input, std::ostream* out) {
  *out << input.name;
}

class ProgramGiven : public testing::TestWithParam<BadInput> {};

TEST_P(ProgramGiven, StillPrintsTheWholeReport) {
  const BadInput& input = GetParam();
  const Outcome run = runProgram(input.prefix, input.suffix);
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  int team = 0;
  expectCompleteReport(run.out, team);
  EXPECT_EQ(team, input.team);
}

// One bad input a line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    BadInputs, ProgramGiven,
    testing::Values(
        BadInput{"ManyArguments", "env OMP_NUM_THREADS=4", "$(seq 1 5000)", 4},
        BadInput{"LongArgument", "env OMP_NUM_THREADS=4",
                 "\"$(head -c 100000 /dev/zero | tr '\\0' x)\"", 4},
        BadInput{"NonUtf8Arguments", "env OMP_NUM_THREADS=4",
                 "\"$(printf '\\377\\376\\200')\" \"$(printf 'a\\300b')\"", 4},
        BadInput{"ClosedInput", "env OMP_NUM_THREADS=4", "<&-", 4},
        BadInput{"GarbageInput", "env OMP_NUM_THREADS=4", "<'" SPLITBENCH_BINARY "'", 4},
        BadInput{"OneOpenMpThread", "env OMP_NUM_THREADS=1", "", 1},
        BadInput{"ThreeOpenMpThreads", "env OMP_NUM_THREADS=3", "", 3},
        BadInput{"SixtyFourOpenMpThreads", "env OMP_NUM_THREADS=64", "", 64}),
    [](const testing::TestParamInfo<BadInput>& param) { return std::string(param.param.name); });
// clang-format on

// A malformed OMP_NUM_THREADS is the OpenMP runtime's to handle; the program reads none of
// the runtime's settings.
TEST(Program, MalformedOpenMpSettingIsLeftToTheRuntime) {
  const Outcome run = runProgram("env OMP_NUM_THREADS=lots");
  EXPECT_NE(run.err.find("OMP_NUM_THREADS"), std::string::npos) << run.err;
#ifdef SPLITBENCH_LLVM_OPENMP
  // LLVM's runtime (version 14) warns, then fails an assertion of its own and aborts at
  // the first parallel region: the report stops after the sweep.
  EXPECT_EQ(run.exitStatus, 128 + SIGABRT) << run.err;
  const std::vector<std::string> lines = splitLines(run.out);
  ASSERT_EQ(lines.size(), 12U) << run.out;
  EXPECT_EQ(lines[10].rfind("Runtime for 8 threads: ", 0), 0U) << lines[10];
#else
  // The GNU runtime warns and forms its default team.
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  int team = 0;
  expectCompleteReport(run.out, team);
  EXPECT_GE(team, 1);
#endif
}

TEST(Program, ReportsAWriteErrorAndFails) {
  const Outcome run = runProgram("env OMP_NUM_THREADS=4", ">/dev/full");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "splitbench: write error: No space left on device\n");
}

// Real resource limits. The arrays take 41 MB; eight worker stacks of 8 MiB take 64 MiB more.
// A sanitizer reserves terabytes of address space up front, so these run in plain builds only.
#ifdef SPLITBENCH_SANITIZED
#define SKIP_UNDER_SANITIZERS() GTEST_SKIP() << "an address-space limit cannot hold a sanitizer"
#else
#define SKIP_UNDER_SANITIZERS() static_cast<void>(0)
#endif

TEST(Program, FailsCleanlyWhenTheArraysDoNotFit) {
  SKIP_UNDER_SANITIZERS();
  const Outcome run = runProgram("prlimit --as=25165824 --stack=8388608");  // 24 MiB
  EXPECT_EQ(run.exitStatus, 1) << "no abort, no core dump";
  EXPECT_EQ(run.err, "splitbench: cannot allocate the arrays (5 x 8249344 bytes): out of memory\n");
  EXPECT_EQ(run.out, "Considering arrays of size 2062336\n") << "lines already printed stay";
}

TEST(Program, FailsCleanlyWhenWorkerThreadsCannotStart) {
  SKIP_UNDER_SANITIZERS();
  const Outcome run = runProgram("prlimit --as=67108864 --stack=8388608");  // 64 MiB
  EXPECT_EQ(run.exitStatus, 1) << "no abort: every started worker was joined";
  EXPECT_EQ(run.err,
            "splitbench: cannot start a worker thread: Resource temporarily unavailable\n");
  const std::vector<std::string> lines = splitLines(run.out);
  ASSERT_EQ(lines.size(), 4U) << run.out;
  EXPECT_EQ(lines[0], "Considering arrays of size 2062336");
  EXPECT_EQ(lines[1].rfind("Runtime for sequential version: ", 0), 0U);
  EXPECT_EQ(lines[2].rfind("Runtime for sequential version: ", 0), 0U);
  EXPECT_EQ(lines[3], "") << "nothing after the failure";
}

}  // namespace
