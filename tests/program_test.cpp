// Runs the built program as a user would, through the shell, and reads what it printed.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Outcome {
  int exitStatus;  // -1 when the program did not exit normally (a signal, an abort)
  std::string out;
  std::string err;
};

std::string readFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// `prefix` goes before the program (environment, prlimit), `suffix` after it (arguments,
// redirections). Standard input is /dev/null unless the suffix says otherwise.
Outcome runProgram(const std::string& prefix, const std::string& suffix = "") {
  // CTest may run the cases at once: each gets files of its own.
  const std::string base =
      testing::TempDir() + "splitbench_" + testing::UnitTest::GetInstance()->current_test_info()->name();
  const std::string outPath = base + ".out";
  const std::string errPath = base + ".err";
  const std::string command = "exec " + prefix + " '" SPLITBENCH_BINARY "' </dev/null >'" +
                              outPath + "' 2>'" + errPath + "' " + suffix;
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readFile(outPath), readFile(errPath)};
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

constexpr int64_t kElementCount = 2062336;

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

// The whole report of a clean run, line by line, with figures that agree with each other.
// `warnedTeam` is the team size the OpenMP warning must name, if one is expected.
void expectCompleteReport(const std::string& out, std::optional<int> warnedTeam) {
  const std::regex sequential(R"(Runtime for sequential version: (-?\d+)us (-?\d+)ns/op)");
  const std::regex threaded(
      R"(Runtime for (\d+) threads: (-?\d+)us (-?\d+)ns/op - Speedup = (-?(?:inf|[0-9.e+-]+)))");
  const std::regex openMp(
      R"(Runtime for OpenMP with 4 threads: (-?\d+)us (-?\d+)ns/op - Speedup = (-?(?:inf|[0-9.e+-]+)))");

  const std::vector<std::string> lines = splitLines(out);
  const std::size_t expectedLines = 1 + 2 + 8 + (warnedTeam ? 1 : 0) + 1 + 2;
  ASSERT_EQ(lines.size(), expectedLines) << out;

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

  if (warnedTeam) {
    EXPECT_EQ(lines[at++], "OpenMP used " + std::to_string(*warnedTeam) +
                               " threads (expected 4 threads) ...");
  }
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
  expectCompleteReport(run.out, std::nullopt);
}

TEST(Program, WarnsWhenTheOpenMpTeamIsNotFour) {
  const Outcome run = runProgram("env OMP_NUM_THREADS=3");
  EXPECT_EQ(run.exitStatus, 0);
  EXPECT_EQ(run.err, "");
  expectCompleteReport(run.out, 3);
}

TEST(Program, ReportsAWriteErrorAndFails) {
  const Outcome run = runProgram("env OMP_NUM_THREADS=4", ">/dev/full");
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "splitbench: write error: No space left on device\n");
}

// Real resource limits. The arrays take 41 MB; eight worker stacks of 8 MiB take 64 MiB more.
TEST(Program, FailsCleanlyWhenTheArraysDoNotFit) {
  const Outcome run = runProgram("prlimit --as=25165824 --stack=8388608");  // 24 MiB
  EXPECT_EQ(run.exitStatus, 1) << "no abort, no core dump";
  EXPECT_EQ(run.err, "splitbench: cannot allocate the arrays (5 x 8249344 bytes): out of memory\n");
  EXPECT_EQ(run.out, "Considering arrays of size 2062336\n") << "lines already printed stay";
}

TEST(Program, FailsCleanlyWhenWorkerThreadsCannotStart) {
  const Outcome run = runProgram("prlimit --as=67108864 --stack=8388608");  // 64 MiB
  EXPECT_EQ(run.exitStatus, 1) << "no abort: every started worker was joined";
  EXPECT_EQ(run.err, "splitbench: cannot start a worker thread: Resource temporarily unavailable\n");
  const std::vector<std::string> lines = splitLines(run.out);
  ASSERT_EQ(lines.size(), 4U) << run.out;
  EXPECT_EQ(lines[0], "Considering arrays of size 2062336");
  EXPECT_EQ(lines[1].rfind("Runtime for sequential version: ", 0), 0U);
  EXPECT_EQ(lines[2].rfind("Runtime for sequential version: ", 0), 0U);
  EXPECT_EQ(lines[3], "") << "nothing after the failure";
}

}  // namespace
