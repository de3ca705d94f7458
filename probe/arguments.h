#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "splitbench/limits.h"

namespace splitbench::probe {

// The largest thread count, team or number of copies a LIST may name.
inline constexpr int32_t kMaxCount = limits::kThreadLimit;
// Elements per chunk of a dynamic or guided schedule given without one.
inline constexpr int32_t kDefaultChunk = limits::kDefaultChunk;

enum class ScheduleKind { kStatic, kDynamic, kGuided };

// How the OpenMP passes share the array among the team. A static schedule splits it into one
// contiguous block per team thread, as the program's OpenMP pass does; dynamic and guided hand
// out chunks of `chunk` elements (guided: multiples of it) to whichever team thread asks.
struct Schedule {
  ScheduleKind kind = ScheduleKind::kStatic;
  int32_t chunk = 0;  // 0 for static

  bool operator==(const Schedule& other) const {
    return kind == other.kind && chunk == other.chunk;
  }
};

// "static", "dynamic,8192", "guided,64": the name the output and the messages use.
std::string scheduleName(const Schedule& schedule);

// What one invocation measures.
struct Settings {
  std::vector<int32_t> threads;  // std::thread passes
  std::vector<int32_t> teams;    // OpenMP passes
  std::vector<int32_t> limit;    // independent copies
  std::vector<Schedule> schedules{Schedule{}};
  int64_t round = 1;
  bool help = false;
  bool version = false;
};

// A command line the probe refuses; the message names the bad item, without the program name.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// "1-4,8,16" -> {1, 2, 3, 4, 8, 16}: numbers and ranges low-high of 1 ... kMaxCount, ascending,
// each once. Throws UsageError naming `option` and the bad item.
std::vector<int32_t> parseCountList(const std::string& option, const std::string& text);

// "static,dynamic,64,guided" -> static, dynamic with chunks of 64, guided with chunks of
// kDefaultChunk: a number is the chunk of the dynamic or guided before it. Each schedule once,
// in the order given. Throws UsageError naming the bad item.
std::vector<Schedule> parseSchedules(const std::string& text);

// The arguments after the program name. --help and --version take effect where they stand.
Settings parseArguments(const std::vector<std::string>& arguments);

// The text of --help.
std::string usageText();

// `text` as it may reach a terminal: every byte other than printable ASCII (control
// characters, and the bytes of any other character, a direction control among them) as
// \xNN, so that an argument quoted in a message cannot drive the terminal.
std::string terminalSafe(const std::string& text);

}  // namespace splitbench::probe
