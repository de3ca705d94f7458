// The probe's argument table, the order of a round's passes and the text of its lines.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "probe/arguments.h"
#include "probe/json_lines.h"
#include "probe/points.h"

namespace {

using namespace splitbench::probe;

const Schedule kStatic{};
const Schedule kDynamic64{ScheduleKind::kDynamic, 64};
// A bare guided must come out with kDefaultChunk filled in, which the settings line prints as
// guided,8192.
const Schedule kGuidedDefault{ScheduleKind::kGuided, kDefaultChunk};

// Expected settings for one accepted command line; a list option that is not given leaves its
// vector empty, and the round defaults to 1.
struct GoodLine {
  std::vector<std::string> arguments;
  std::vector<int32_t> threads;
  std::vector<int32_t> teams;
  std::vector<int32_t> limit;
  std::vector<Schedule> schedules;
  int64_t round;
};

// Counts come back sorted and without repeats, so 3,1-2,2 gives 1, 2, 3, while schedules keep the
// order of their first mention. In a schedule list the comma has two jobs: a number after dynamic
// or guided is that entry's chunk, so static,dynamic,64,guided holds three schedules, not four.
TEST(ProbeArguments, GoodLinesGiveTheirSettings) {
  // clang-format off
  const std::vector<GoodLine> cases = {
      {{"--threads", "1-4,8,16"}, {1, 2, 3, 4, 8, 16}, {}, {}, {kStatic}, 1},
      {{"--teams=3,1-2,2", "--round", "7"}, {}, {1, 2, 3}, {}, {kStatic}, 7},
      {{"--limit", "4096", "--threads", "08"}, {8}, {}, {4096}, {kStatic}, 1},
      {{"--teams", "4", "--schedule", "static,dynamic,64,guided"},
       {}, {4}, {}, {kStatic, kDynamic64, kGuidedDefault}, 1},
      {{"--teams", "4", "--schedule=guided,dynamic,64,static,dynamic,64"},
       {}, {4}, {}, {kGuidedDefault, kDynamic64, kStatic}, 1},
      {{"--teams", "1", "--schedule", "dynamic,2062336"},
       {}, {1}, {}, {{ScheduleKind::kDynamic, 2062336}}, 1},
      {{"--limit", "1", "--round", "2147483647"}, {}, {}, {1}, {kStatic}, 2147483647},
  };
  // clang-format on
  for (const GoodLine& line : cases) {
    SCOPED_TRACE(testing::PrintToString(line.arguments));
    const Settings settings = parseArguments(line.arguments);
    EXPECT_EQ(settings.threads, line.threads);
    EXPECT_EQ(settings.teams, line.teams);
    EXPECT_EQ(settings.limit, line.limit);
    EXPECT_EQ(settings.schedules, line.schedules);
    EXPECT_EQ(settings.round, line.round);
    EXPECT_FALSE(settings.help || settings.version);
  }
}

// Arguments are read from left to right and --help ends the reading, so a bad count after it goes
// unseen, while one before it throws first.
TEST(ProbeArguments, HelpAndVersionTakeEffectWhereTheyStand) {
  EXPECT_TRUE(parseArguments({"--help", "--threads", "0"}).help);
  EXPECT_TRUE(parseArguments({"--version"}).version);
  EXPECT_THROW(parseArguments({"--threads", "0", "--help"}), UsageError);
}

struct BadLine {
  std::vector<std::string> arguments;
  std::string message;
};

TEST(ProbeArguments, BadLinesNameTheirItem) {
  const std::string count = "expected a count of 1 to 4096 or a range low-high such as 1-16";
  const std::string kinds = "expected static, dynamic[,CHUNK] or guided[,CHUNK]";
  // Items can fail for different reasons with one message: 4-2 runs downwards, and
  // 99999999999999999999 does not fit in 64 bits. For schedules the form of the item picks the
  // message: 0 and 2062337 are chunks out of range, 64 after static is a number in the wrong
  // place, and -1, which is not all digits, counts as an unknown kind.
  const std::vector<BadLine> cases = {
      {{}, "nothing to measure: give --threads, --teams or --limit"},
      {{"--round", "3"}, "nothing to measure: give --threads, --teams or --limit"},
      {{"--threads", "0"}, "--threads: bad item '0': " + count},
      {{"--teams", "4097"}, "--teams: bad item '4097': " + count},
      {{"--limit", "1,,2"}, "--limit: bad item '': " + count},
      {{"--threads", ""}, "--threads: bad item '': " + count},
      {{"--threads", "4-2"}, "--threads: bad item '4-2': " + count},
      {{"--threads", "1-"}, "--threads: bad item '1-': " + count},
      {{"--threads", "-3"}, "--threads: bad item '-3': " + count},
      {{"--threads", "1-2-3"}, "--threads: bad item '1-2-3': " + count},
      {{"--threads", " 2"}, "--threads: bad item ' 2': " + count},
      {{"--threads", "+2"}, "--threads: bad item '+2': " + count},
      {{"--threads", "99999999999999999999"},
       "--threads: bad item '99999999999999999999': " + count},
      {{"--threads"}, "--threads needs a value"},
      {{"--threads", "1", "--threads", "2"}, "--threads given twice"},
      {{"--threads", "1", "--cores", "2"}, "unknown option '--cores'"},
      {{"--threads", "1", "-t"}, "unknown option '-t'"},
      {{"--threads", "1", "extra"}, "unexpected argument 'extra'"},
      {{"--help=yes"}, "--help takes no value"},
      {{"--threads", "1", "--round", "0"},
       "--round: bad value '0': expected a round number of 1 to 2147483647"},
      {{"--threads", "1", "--round", "2147483648"},
       "--round: bad value '2147483648': expected a round number of 1 to 2147483647"},
      {{"--threads", "1", "--schedule", "dynamic"},
       "--schedule needs --teams: it sets the schedule of the OpenMP passes"},
      {{"--teams", "2", "--schedule", "64"},
       "--schedule: bad item '64': a chunk follows dynamic or guided only"},
      {{"--teams", "2", "--schedule", "static,64"},
       "--schedule: bad item '64': a chunk follows dynamic or guided only"},
      {{"--teams", "2", "--schedule", "dynamic,64,32"},
       "--schedule: bad item '32': a chunk follows dynamic or guided only"},
      {{"--teams", "2", "--schedule", "guided,0"},
       "--schedule: bad item '0': a chunk is 1 to 2062336 elements"},
      {{"--teams", "2", "--schedule", "dynamic,2062337"},
       "--schedule: bad item '2062337': a chunk is 1 to 2062336 elements"},
      {{"--teams", "2", "--schedule", "dynamic,"}, "--schedule: bad item '': " + kinds},
      {{"--teams", "2", "--schedule", "Static"}, "--schedule: bad item 'Static': " + kinds},
      {{"--teams", "2", "--schedule", "dynamic,-1"}, "--schedule: bad item '-1': " + kinds},
  };
  for (const BadLine& line : cases) {
    SCOPED_TRACE(testing::PrintToString(line.arguments));
    try {
      parseArguments(line.arguments);
      // Reached only when nothing was thrown; an exception of another type is not caught here and
      // fails the test through GoogleTest.
      ADD_FAILURE() << "accepted";
    } catch (const UsageError& error) {
      EXPECT_EQ(std::string(error.what()), line.message);
    }
  }
}

TEST(ProbeArguments, QuotedTextIsSafeForATerminal) {
  // Control bytes and the non-ASCII bytes tried here become \x and two hex digits. The literal
  // before evil is split because the e would otherwise be read as another digit of the \xae
  // escape, and the string with a zero byte needs its explicit length 3, or it would end after the
  // a.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"--cores", "--cores"},
      {"\x1b]0;owned\x07", "\\x1b]0;owned\\x07"},
      {"a\nsplitbench-probe: fake\r", "a\\x0asplitbench-probe: fake\\x0d"},
      {"\xe2\x80\xae"
       "evil",
       "\\xe2\\x80\\xaeevil"},  // U+202E, right-to-left override
      {std::string("a\0b", 3), "a\\x00b"},
      {"\x7f\xff", "\\x7f\\xff"},
  };
  for (const auto& [text, safe] : cases) {
    EXPECT_EQ(terminalSafe(text), safe);
  }
}

std::vector<std::string> namesOf(const std::vector<Point>& points) {
  std::vector<std::string> names(points.size());
  std::transform(points.begin(), points.end(), names.begin(), pointName);
  return names;
}

// The order is shifted left by round - 1 places, modulo the number of points. Here there are five:
// two thread counts, one team under two schedules, and one limit. Round 3 therefore moves the two
// thread points to the end.
TEST(ProbeRound, RoundNumberRotatesTheOrderOfEveryKind) {
  Settings settings = parseArguments(
      {"--threads", "1,2", "--teams", "4", "--schedule", "static,dynamic,64", "--limit", "8"});
  const std::vector<std::string> natural = {"threads 1", "threads 2", "openmp 4 static",
                                            "openmp 4 dynamic,64", "limit 8"};
  EXPECT_EQ(namesOf(roundOrder(settings)), natural);
  settings.round = 3;
  EXPECT_EQ(namesOf(roundOrder(settings)),
            (std::vector<std::string>{"openmp 4 static", "openmp 4 dynamic,64", "limit 8",
                                      "threads 1", "threads 2"}));
  settings.round = 6;
  EXPECT_EQ(namesOf(roundOrder(settings)), natural) << "the rotation wraps after every point";
  settings.round = 2147483647;  // 2147483646 places, 1 more than a multiple of 5
  EXPECT_EQ(namesOf(roundOrder(settings)).front(), "threads 2");
}

using std::chrono::microseconds;
using std::chrono::nanoseconds;

// A pass started at a fixed point, its workers' spans given in nanoseconds from it.
StampedPass passAt(int64_t endNanos, const std::vector<std::pair<int64_t, int64_t>>& spans) {
  StampedPass pass;
  // A start of 5 s rather than zero makes the tests notice an offset that is not taken from the
  // pass's start.
  pass.start = Clock::time_point(microseconds(5'000'000));
  pass.end = pass.start + nanoseconds(endNanos);
  for (const auto& [first, last] : spans) {
    WorkerSpan span;
    span.first = pass.start + nanoseconds(first);
    span.last = pass.start + nanoseconds(last);
    // A negative first marks a worker that got no work, for which passLine prints null instead of
    // offsets.
    span.ran = first >= 0;
    pass.workers.push_back(span);
  }
  return pass;
}

TEST(ProbeLines, PassLinesGiveTruncatedOffsetsAndTheSpeedup) {
  // Times are cut to whole microseconds, not rounded: 250'999'999 ns gives 250999 and 999 ns gives
  // 0. The speedup uses the cut value, 1000000 / 250999 = 3.98407...; dividing by the uncut time
  // would give 3.98406... and fail.
  const StampedPass threaded = passAt(250'999'999, {{120'500, 249'000'999}, {999, 250'999'000}});
  const std::string line = passLine(recordPass(PointKind::kThreads, 2, threaded, 1'000'000));
  EXPECT_EQ(line, R"({"kind":"threads","threads":2,"schedule":null,"micros":250999,)"
                  R"("speedup":3.984079617847083,"workers":[[120,249000],[0,250999]]})");

  // 400 ns is cut to 0 us, and 7 / 0 has no JSON number, hence the null speedup. The thread count
  // 3 comes from the argument, not from the two spans given. The schedule is set separately
  // because the call to recordPass does not pass one.
  PassRecord openMp = recordPass(PointKind::kOpenMp, 3, passAt(400, {{0, 300}, {-1, -1}}), 7);
  openMp.schedule = kDynamic64;
  EXPECT_EQ(passLine(openMp), R"({"kind":"openmp","threads":3,"schedule":"dynamic,64","micros":0,)"
                              R"("speedup":null,"workers":[[0,0],null]})")
      << "a pass of 0 us has no speedup, a team thread without work no offsets";
}

TEST(ProbeLines, LimitLineGivesTheFactorOfTheSlowestCopyAndTheCapacity) {
  // The slowest copy is judged by the length of its own span, not by when it ends: the spans last
  // 100000 and 125000 us, so the factor is 100000 / 125000 = 0.8 and the speedup 2 * 0.8 = 1.6.
  // The capacity is 200000 / 125000 = 1.6, from a pass of 125000.9 us cut to whole ones.
  const StampedPass copies = passAt(130'000'000, {{10'000, 100'010'000}, {3'000'000, 128'000'000}});
  const StampedPass capacity = passAt(125'000'900, {{0, 125'000'000}, {5'000, 124'000'000}});
  EXPECT_EQ(passLine(recordLimit(2, copies, 100'000, capacity, 200'000)),
            R"({"kind":"limit","threads":2,"schedule":null,"micros":130000,"speedup":1.6,)"
            R"("workers":[[10,100010],[3000,128000]],"alone_micros":100000,)"
            R"("slowest_micros":125000,"factor":0.8,"capacity_micros":125000,"capacity":1.6})")
      << "the capacity is the baseline's time over the whole capacity pass";
  // Spans and passes shorter than 1 us leave zeros as divisors, and each ratio must then be null,
  // since JSON can hold neither infinity nor NaN.
  EXPECT_EQ(passLine(recordLimit(1, passAt(900, {{100, 800}}), 0, passAt(700, {{0, 600}}), 5)),
            R"({"kind":"limit","threads":1,"schedule":null,"micros":0,"speedup":null,)"
            R"("workers":[[0,0]],"alone_micros":0,"slowest_micros":0,"factor":null,)"
            R"("capacity_micros":0,"capacity":null})");
}

TEST(ProbeLines, NumbersReadBackExactly) {
  // The text must hold enough digits for std::stod to return the very same double, which 4096.0 /
  // 3.0 tries with a full-length fraction.
  for (const double value : {1.0, 0.1, 3.9840796178470832, 1e21, 2.5e-7, 4096.0 / 3.0}) {
    const std::string text = jsonNumber(value);
    EXPECT_EQ(std::stod(text), value) << text;
  }
  EXPECT_EQ(jsonNumber(1.0), "1");
  EXPECT_EQ(jsonNumber(1e21), "1e+21");
}

TEST(ProbeLines, SettingsLineNamesTheRound) {
  Settings settings = parseArguments(
      {"--teams", "2,4", "--schedule", "static,guided", "--limit", "1", "--round", "12"});
  EXPECT_EQ(settingsLine(settings, "1.0.0"),
            R"({"kind":"settings","version":"1.0.0","round":12,"elements":2062336,)"
            R"("threads":[],"teams":[2,4],"limit":[1],"schedules":["static","guided,8192"]})");
}

}  // namespace
