// Runs the built probe as the harness does, and its tests' build with a pass spoiled on purpose.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "shell_run.h"

namespace {

// What one run of the probe left behind. The lines carry no line ends and there is no empty last
// entry, so `lines.size()` is the number of lines printed and the tests can compare it with an
// exact count.
struct Outcome {
  int exitStatus;
  std::vector<std::string> lines;  // standard output, each line without its line end
  std::string err;
};

// Every line of `text` ended by a line end; what follows the last one, if anything, fails.
std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::string::size_type begin = 0;
  // Searching from `begin` keeps empty lines as empty strings. "a\nb\n" leaves `begin` at 4, the
  // text's size, and passes; "a\nb" leaves it at 2 of 3, so the check below fails although "a" is
  // still returned. Empty output passes with no lines.
  for (auto end = text.find('\n'); end != std::string::npos; end = text.find('\n', begin)) {
    lines.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  EXPECT_EQ(begin, text.size()) << "output ends in the middle of a line";
  return lines;
}

// With `output`, the probe writes its standard output there instead (/dev/full, say).
Outcome runProbe(const std::string& arguments, const std::string& binary = SPLITBENCH_PROBE,
                 const std::string& prefix = "", const std::string& output = "") {
  // The binary is quoted but `arguments` is not, so the shell splits and expands it; the
  // bad-argument case that builds its option with printf depends on that. A prefix such as env or
  // sh -c receives the quoted binary as its own next argument.
  const ShellRun run = runInShell(prefix + " '" + binary + "' " + arguments,
                                  output.empty() ? "" : ">'" + output + "'");
  return Outcome{run.exitStatus, linesOf(run.out), run.err};
}

// One pass line as the manual page gives it, its fields read back.
struct PassLine {
  std::string kind;
  int threads = 0;
  std::string schedule;  // "null" or the schedule's name
  long long micros = 0;
  std::string speedup;
  std::vector<std::pair<long long, long long>> workers;  // (-1, -1) for null
  // Stays -1 unless the line carries the limit's extra fields, which is how expectConsistent tells
  // that they were there.
  long long alone = -1;
  long long slowest = -1;
  std::string factor;
  long long capacityMicros = -1;
  std::string capacity;
};

// Non-capturing, and it refuses leading zeros. Of these three pieces only kNumber brings a capture
// group of its own; adding or removing one shifts the group numbers that parsePassLine reads.
const std::string kInteger = R"((?:0|[1-9][0-9]*))";
const std::string kNumber = R"~((-?(?:0|[1-9][0-9]*)(?:\.[0-9]+)?(?:e[+-]?[0-9]+)?|null))~";
const std::string kWorker = R"~((?:\[)~" + kInteger + "," + kInteger + R"~(\]|null))~";

PassLine parsePassLine(const std::string& line) {
  // Groups in order: 1 kind, 2 threads, 3 schedule, 4 micros, 5 speedup, 6 the whole worker list,
  // 7 alone, 8 slowest, 9 factor, 10 capacity micros, 11 capacity. Groups 7 to 11 sit in one
  // optional tail, so a line has all of them or none. The schedule keeps its JSON quotes, which
  // later comparisons must include.
  static const std::regex pattern(
      R"~(\{"kind":"(baseline|threads|openmp|limit)","threads":()~" + kInteger +
      R"~(),"schedule":(null|"static"|"dynamic,[1-9][0-9]*"|"guided,[1-9][0-9]*"),"micros":()~" +
      kInteger + R"~(),"speedup":)~" + kNumber + R"~(,"workers":\[((?:)~" + kWorker + "(?:," +
      kWorker + R"~()*)?)\](?:,"alone_micros":()~" + kInteger + R"~(),"slowest_micros":()~" +
      kInteger + R"~(),"factor":)~" + kNumber + R"~(,"capacity_micros":()~" + kInteger +
      R"~(),"capacity":)~" + kNumber + R"~()?\})~");
  PassLine pass;
  std::smatch match;
  if (!std::regex_match(line, match, pattern)) {
    // Not fatal: the caller gets a pass with an empty kind and default figures, and goes on to its
    // own checks.
    ADD_FAILURE() << "off the grammar: " << line;
    return pass;
  }
  pass.kind = match[1];
  pass.threads = std::stoi(match[2]);
  pass.schedule = match[3];
  pass.micros = std::stoll(match[4]);
  pass.speedup = match[5];
  // A named copy, because the iterator below points into the string while it runs.
  const std::string workers = match[6];
  // A repeated group keeps only its last match, so the list is scanned again item by item.
  // "[0,5],null" becomes (0, 5) and (-1, -1), since the null alternative leaves both groups
  // unmatched.
  static const std::regex worker(R"(\[([0-9]+),([0-9]+)\]|null)");
  for (auto at = std::sregex_iterator(workers.begin(), workers.end(), worker);
       at != std::sregex_iterator(); ++at) {
    pass.workers.emplace_back((*at)[1].matched ? std::stoll((*at)[1]) : -1,
                              (*at)[2].matched ? std::stoll((*at)[2]) : -1);
  }
  if (match[7].matched) {
    pass.alone = std::stoll(match[7]);
    pass.slowest = std::stoll(match[8]);
    pass.factor = match[9];
    pass.capacityMicros = std::stoll(match[10]);
    pass.capacity = match[11];
  }
  return pass;
}

double ratio(long long over, long long under) {
  return static_cast<double>(over) / static_cast<double>(under);
}

// The figures of one pass agree with each other and with the baseline, as the page says.
void expectConsistent(const PassLine& pass, long long baseline) {
  SCOPED_TRACE(pass.kind + " " + std::to_string(pass.threads));
  EXPECT_EQ(pass.schedule != "null", pass.kind == "openmp");
  EXPECT_EQ(pass.alone >= 0, pass.kind == "limit");
  // The baseline has one worker whatever its thread count says.
  const std::size_t workers = pass.kind == "baseline" ? 1U : static_cast<std::size_t>(pass.threads);
  EXPECT_EQ(pass.workers.size(), workers);
  for (const auto& [first, last] : pass.workers) {
    if (first < 0) {
      EXPECT_TRUE(pass.kind == "openmp" && pass.schedule != "\"static\"")
          << "only a dynamic or guided team thread may take no element";
      continue;
    }
    EXPECT_LE(first, last);
    // Worker times must fall within the pass: none may finish later than the pass's own length.
    EXPECT_LE(last, pass.micros);
  }
  if (pass.kind == "limit") {
    // std::stod throws on "null", so each figure that must be a number is asserted first; a failed
    // assertion leaves this function only.
    ASSERT_NE(pass.factor, "null");
    EXPECT_EQ(std::stod(pass.factor), ratio(pass.alone, pass.slowest));
    // Equality is exact, so the printed digits must read back as the very same double, with the
    // division done before the multiplication. With 8 copies, 100 us alone and 125 us for the
    // slowest, the factor is 0.8 and the speedup 6.4.
    EXPECT_EQ(std::stod(pass.speedup), pass.threads * ratio(pass.alone, pass.slowest));
    EXPECT_LE(pass.slowest, pass.micros);
    if (pass.threads == 1) {
      EXPECT_EQ(pass.alone, pass.slowest) << "one copy's pass is that copy alone";
      EXPECT_EQ(pass.speedup, "1");
    }
    ASSERT_NE(pass.capacity, "null");
    EXPECT_EQ(std::stod(pass.capacity), ratio(baseline, pass.capacityMicros));
  } else {
    ASSERT_NE(pass.speedup, "null");
    EXPECT_EQ(std::stod(pass.speedup), ratio(baseline, pass.micros));
  }
}

TEST(Probe, RoundFollowsTheGrammarOfItsManualPage) {
  const Outcome run = runProbe("--threads 1,2 --teams 2 --limit 1,2");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  EXPECT_EQ(run.err, "");
  // Settings, baseline and five passes. Fatal, because the lines are indexed below.
  ASSERT_EQ(run.lines.size(), 7U);
  // Compared as whole text, which also pins the defaults: round 1 and the static schedule when
  // neither option is given.
  EXPECT_EQ(run.lines[0], R"({"kind":"settings","version":")" SPLITBENCH_VERSION R"(","round":1,)"
                          R"("elements":2062336,"threads":[1,2],"teams":[2],"limit":[1,2],)"
                          R"("schedules":["static"]})");
  const PassLine baseline = parsePassLine(run.lines[1]);
  EXPECT_EQ(baseline.kind, "baseline");
  EXPECT_EQ(baseline.speedup, "1");
  expectConsistent(baseline, baseline.micros);
  const std::vector<std::string> order = {"threads 1", "threads 2", "openmp 2", "limit 1",
                                          "limit 2"};
  for (std::size_t at = 0; at < order.size(); ++at) {
    const PassLine pass = parsePassLine(run.lines[at + 2]);
    EXPECT_EQ(pass.kind + " " + std::to_string(pass.threads), order[at]);
    expectConsistent(pass, baseline.micros);
  }
}

TEST(Probe, RoundNumberRotatesThePassesAndSchedulesAreNamed) {
  // Commas separate both schedules and their chunks, so this list names three schedules, and the
  // round has five passes.
  const Outcome run = runProbe(
      "--threads 8 --teams 8 --schedule static,dynamic,64,guided,4096 --limit 8 --round 4");
  EXPECT_EQ(run.exitStatus, 0) << run.err;
  ASSERT_EQ(run.lines.size(), 7U);
  EXPECT_NE(run.lines[0].find(R"("round":4,)"), std::string::npos) << run.lines[0];
  std::vector<std::string> order;
  const long long baseline = parsePassLine(run.lines[1]).micros;
  for (std::size_t at = 2; at < run.lines.size(); ++at) {
    const PassLine pass = parsePassLine(run.lines[at]);
    order.push_back(pass.kind + " " + pass.schedule);
    expectConsistent(pass, baseline);
  }
  // Unrotated, the order is threads, static, dynamic, guided, limit. Round 4 begins three places
  // further on, at guided, and wraps round after limit.
  EXPECT_EQ(order, (std::vector<std::string>{"openmp \"guided,4096\"", "limit null", "threads null",
                                             "openmp \"static\"", "openmp \"dynamic,64\""}));
}

TEST(Probe, BadArgumentsAreAUsageErrorNamingTheItem) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", "nothing to measure: give --threads, --teams or --limit"},
      {"--teams 2,0",
       "--teams: bad item '0': expected a count of 1 to 4096 or a range low-high "
       "such as 1-16"},
      {"--teams 2 --schedule static,8",
       "--schedule: bad item '8': a chunk follows dynamic or "
       "guided only"},
      {"--limit 2 --cores 4", "unknown option '--cores'"},
      {"--limit 2 \"$(printf -- '--\\033]0;owned\\007x')\"",
       "unknown option '--\\x1b]0;owned\\x07x'"},
  };
  // The last case has the shell's printf put real escape and bell bytes into the option; the
  // message must show them as \x1b and \x07 text, so that they never reach the terminal raw.
  for (const auto& [arguments, message] : cases) {
    SCOPED_TRACE(arguments);
    const Outcome run = runProbe(arguments);
    EXPECT_EQ(run.exitStatus, 2);
    EXPECT_EQ(run.err, "splitbench-probe: " + message + " (try splitbench-probe --help)\n");
    EXPECT_TRUE(run.lines.empty()) << "nothing measured";
  }
}

TEST(Probe, VersionAndHelp) {
  const Outcome version = runProbe("--version");
  EXPECT_EQ(version.exitStatus, 0);
  EXPECT_EQ(version.lines, std::vector<std::string>{"splitbench-probe " SPLITBENCH_VERSION});
  const Outcome help = runProbe("--help");
  EXPECT_EQ(help.exitStatus, 0);
  ASSERT_FALSE(help.lines.empty());
  // Searching backwards from position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(help.lines[0].rfind("Usage: splitbench-probe ", 0), 0U);
}

TEST(Probe, WriteErrorEndsTheRound) {
  // Writes to /dev/full fail with "no space left", and the short help and version outputs must
  // report that just as a round does.
  for (const std::string arguments : {"--limit 8", "--help", "--version"}) {
    SCOPED_TRACE(arguments);
    const Outcome run = runProbe(arguments, SPLITBENCH_PROBE, "", "/dev/full");
    EXPECT_EQ(run.exitStatus, 1);
    EXPECT_EQ(run.err, "splitbench-probe: write error: No space left on device\n");
  }
}

TEST(Probe, AFileSizeLimitIsAWriteError) {
  const std::string output = testing::TempDir() + "splitbench_probe_limited.out";
  // sh takes the binary as $0 and the options as "$@", and exec runs the probe under the limit in
  // the shell's place. Sixteen passes are asked for so that the output outgrows the limit. It goes
  // to a regular file, because the limit does not apply to pipes.
  const Outcome run = runProbe("--threads 1-8 --limit 1-8", SPLITBENCH_PROBE,
                               "sh -c 'ulimit -f 1 && exec \"$0\" \"$@\"'", output);
  std::remove(output.c_str());
  EXPECT_EQ(run.exitStatus, 1);
  EXPECT_EQ(run.err, "splitbench-probe: write error: File too large\n");
}

// A real wrong result, found by the real check: the tests' build spoils the pass named.
TEST(Probe, SpoiledPassEndsTheRoundWithOneLine) {
  struct Case {
    std::string arguments;
    std::string spoiled;
    std::string name;    // the check that fails, as its line names it
    std::size_t before;  // the lines written before it: the spoiled pass has none
  };
  const std::string all = "--threads 8 --teams 8 --limit 8";
  // Settings and baseline make two lines, and each pass that succeeds before the spoiled one adds
  // another. A spoiled capacity pass costs the limit its line, as both share it.
  const std::vector<Case> cases = {
      {all, "threads:8", "threads 8", 2},
      {all, "openmp:8", "openmp 8 static", 3},
      {all, "limit:8", "limit 8", 4},
      // The capacity pass, measured with the limit, is checked on its own, also where it is
      // the one pass of a limit of one copy and gives that line its times.
      {"--threads 8 --limit 8", "capacity:8", "capacity 8", 3},
      {"--limit 1", "capacity:1", "capacity 1", 2},
  };
  for (const Case& one : cases) {
    SCOPED_TRACE(one.arguments + " with " + one.spoiled);
    const Outcome run = runProbe(one.arguments, SPLITBENCH_PROBE_SPOILING,
                                 "env SPLITBENCH_PROBE_SPOIL=" + one.spoiled);
    EXPECT_EQ(run.exitStatus, 1);
    // Three, because the spoiling build adds 1 to the first three elements of the result.
    EXPECT_EQ(run.err, "splitbench-probe: " + one.name +
                           ": 3 elements differ from the baseline's "
                           "result\n");
    EXPECT_EQ(run.lines.size(), one.before);
  }
  // The control: the same build with no pass named completes its round, so the failures above come
  // from the spoiling and not from the build.
  const Outcome clean = runProbe("--limit 8", SPLITBENCH_PROBE_SPOILING);
  EXPECT_EQ(clean.exitStatus, 0) << clean.err;
  EXPECT_EQ(clean.lines.size(), 3U);
}

}  // namespace
