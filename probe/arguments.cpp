/*
 * Turns the probe's command line into a Settings value or refuses it with a UsageError.
 * parseArguments walks the arguments once, separates each option from its value and hands the
 * value to the parser for that option. The two list parsers cut their text at commas with items
 * and word their refusals with badItem. Checks that involve more than one option wait until the
 * walk is over, since options may come in any order. Messages quote the arguments as given;
 * escaping them is left to a caller of terminalSafe.
 */
#include "probe/arguments.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <set>

#include "passes/transform.h"

namespace splitbench::probe {

namespace {

constexpr int64_t kMaxRound = std::numeric_limits<int32_t>::max();

// Refuses signs and blanks, which std::stoll would accept, and does not depend on the locale as
// std::isdigit may.
bool isDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A whole number of ASCII digits no larger than `most`, or nothing.
std::optional<int64_t> wholeNumber(const std::string& text, int64_t most) {
  // Eighteen digits reach at most 10^18 - 1, which fits int64_t, so std::stoll cannot throw for
  // range. Leading zeros count toward the 18.
  if (!isDigits(text) || text.size() > 18) {
    return std::nullopt;
  }
  const int64_t value = std::stoll(text);
  if (value > most) {
    return std::nullopt;
  }
  return value;
}

// Keeps empty pieces: "1,,2" gives "1", "" and "2", and an empty text gives one empty item. Both
// parsers therefore refuse a stray comma instead of skipping it.
std::vector<std::string> items(const std::string& text) {
  std::vector<std::string> parts;
  std::string::size_type begin = 0;
  for (auto comma = text.find(','); comma != std::string::npos; comma = text.find(',', begin)) {
    parts.push_back(text.substr(begin, comma - begin));
    begin = comma + 1;
  }
  parts.push_back(text.substr(begin));
  return parts;
}

std::string badItem(const std::string& option, const std::string& item, const std::string& why) {
  return option + ": bad item '" + item + "': " + why;
}

}  // namespace

std::string terminalSafe(const std::string& text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string safe;
  safe.reserve(text.size());
  for (const char c : text) {
    // A plain char may be negative, which would spoil both the range test and the index into kHex.
    // Byte 0x1b is written as \x1b: 0x1b >> 4 is 1, and 0x1b & 0xf is 11, the digit b.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f) {
      safe += c;
    } else {
      safe += "\\x";
      safe += kHex[byte >> 4];
      safe += kHex[byte & 0xf];
    }
  }
  return safe;
}

std::string scheduleName(const Schedule& schedule) {
  switch (schedule.kind) {
    case ScheduleKind::kDynamic:
      return "dynamic," + std::to_string(schedule.chunk);
    case ScheduleKind::kGuided:
      return "guided," + std::to_string(schedule.chunk);
    case ScheduleKind::kStatic:
      break;
  }
  return "static";
}

std::vector<int32_t> parseCountList(const std::string& option, const std::string& text) {
  std::set<int32_t> counts;
  for (const std::string& item : items(text)) {
    // Without a dash, substr(0, npos) is the whole item, and the number serves as both ends of the
    // range. "-3" and "3-" leave an empty half and "1-2-3" leaves "2-3" as the upper end;
    // wholeNumber refuses each of these.
    const auto dash = item.find('-');
    const auto low = wholeNumber(item.substr(0, dash), kMaxCount);
    const auto high =
        dash == std::string::npos ? low : wholeNumber(item.substr(dash + 1), kMaxCount);
    if (!low || !high || *low < 1 || *low > *high) {
      throw UsageError(badItem(option, item,
                               "expected a count of 1 to " + std::to_string(kMaxCount) +
                                   " or a range low-high such as 1-16"));
    }
    for (auto count = static_cast<int32_t>(*low); count <= *high; ++count) {
      // The set sorts and merges overlaps: "4,1-3,2" ends as 1, 2, 3, 4.
      counts.insert(count);
    }
  }
  return {counts.begin(), counts.end()};
}

std::vector<Schedule> parseSchedules(const std::string& text) {
  std::vector<Schedule> schedules;
  // A dynamic or guided schedule whose chunk the next item may still give.
  std::optional<Schedule> open;
  // Searches the vector because a set would lose the order given.
  const auto add = [&schedules](const Schedule& schedule) {
    if (std::find(schedules.begin(), schedules.end(), schedule) == schedules.end()) {
      schedules.push_back(schedule);
    }
  };
  // Adds the pending schedule with the chunk it holds by now, the default unless a number replaced
  // it.
  const auto close = [&add, &open] {
    if (open) {
      add(*open);
      open.reset();
    }
  };
  for (const std::string& item : items(text)) {
    if (item == "static") {
      close();
      add(Schedule{});
    } else if (item == "dynamic" || item == "guided") {
      close();
      open = Schedule{item == "dynamic" ? ScheduleKind::kDynamic : ScheduleKind::kGuided,
                      kDefaultChunk};
    } else if (isDigits(item)) {
      // A chunk closes its schedule, so in "dynamic,64,128" the 128 finds nothing open and is
      // refused, as is a number after static.
      if (!open) {
        throw UsageError(badItem("--schedule", item, "a chunk follows dynamic or guided only"));
      }
      const auto chunk = wholeNumber(item, kElementCount);
      if (!chunk || *chunk < 1) {
        throw UsageError(badItem("--schedule", item,
                                 "a chunk is 1 to " + std::to_string(kElementCount) + " elements"));
      }
      open->chunk = static_cast<int32_t>(*chunk);
      close();
    } else {
      throw UsageError(
          badItem("--schedule", item, "expected static, dynamic[,CHUNK] or guided[,CHUNK]"));
    }
  }
  // A dynamic or guided at the very end is still open here and would otherwise be lost.
  close();
  return schedules;
}

Settings parseArguments(const std::vector<std::string>& arguments) {
  Settings settings;
  std::set<std::string> given;
  for (std::size_t at = 0; at < arguments.size(); ++at) {
    std::string option = arguments[at];
    std::optional<std::string> value;
    // Splits at the first '=' only: "--round=3" becomes "--round" and "3". The value is copied out
    // before resize cuts it off.
    if (const auto equals = option.find('=');
        option.rfind("--", 0) == 0 && equals != std::string::npos) {
      value = option.substr(equals + 1);
      option.resize(equals);
    }
    // Returns at once, so later arguments are not looked at and the checks after the loop do not
    // apply. A bad argument further left has already thrown.
    if (option == "--help" || option == "--version") {
      if (value) {
        throw UsageError(option + " takes no value");
      }
      settings.help = option == "--help";
      settings.version = option == "--version";
      return settings;
    }
    const bool known = option == "--threads" || option == "--teams" || option == "--limit" ||
                       option == "--schedule" || option == "--round";
    if (!known) {
      throw UsageError(option.rfind('-', 0) == 0 ? "unknown option '" + option + "'"
                                                 : "unexpected argument '" + option + "'");
    }
    // The name has lost any "=value" by now, so "--round 1 --round=2" counts as a repeat too.
    if (!given.insert(option).second) {
      throw UsageError(option + " given twice");
    }
    if (!value) {
      if (at + 1 == arguments.size()) {
        throw UsageError(option + " needs a value");
      }
      // Moves the loop past the value as well, so that it is not read as an option. The next
      // argument is taken whatever it looks like: in "--threads --teams", the text "--teams" goes
      // to parseCountList, which refuses it.
      value = arguments[++at];
    }
    if (option == "--threads") {
      settings.threads = parseCountList(option, *value);
    } else if (option == "--teams") {
      settings.teams = parseCountList(option, *value);
    } else if (option == "--limit") {
      settings.limit = parseCountList(option, *value);
    } else if (option == "--schedule") {
      settings.schedules = parseSchedules(*value);
    } else {
      const auto round = wholeNumber(*value, kMaxRound);
      if (!round || *round < 1) {
        throw UsageError("--round: bad value '" + *value + "': expected a round number of 1 to " +
                         std::to_string(kMaxRound));
      }
      settings.round = *round;
    }
  }
  // parseCountList returns at least one count or throws, so an empty list means that the option
  // was not given.
  if (settings.threads.empty() && settings.teams.empty() && settings.limit.empty()) {
    throw UsageError("nothing to measure: give --threads, --teams or --limit");
  }
  // Asks `given`, not settings.schedules, which holds the static default even without the option.
  if (given.count("--schedule") != 0 && settings.teams.empty()) {
    throw UsageError("--schedule needs --teams: it sets the schedule of the OpenMP passes");
  }
  return settings;
}

std::string usageText() {
  return "Usage: splitbench-probe [--threads LIST] [--teams LIST] [--limit LIST]\n"
         "                        [--schedule KINDS] [--round N]\n"
         "One round of diagnostic passes, written as JSON Lines on standard output.\n"
         "\n"
         "  --threads LIST    std::thread passes with these thread counts\n"
         "  --teams LIST      OpenMP passes with these team sizes\n"
         "  --limit LIST      passes of this many independent copies, each over its own block\n"
         "  --schedule KINDS  the OpenMP passes' schedules: static, dynamic[,CHUNK],\n"
         "                    guided[,CHUNK], one or a comma list (default static;\n"
         "                    CHUNK in elements, default " +
         std::to_string(kDefaultChunk) +
         ")\n"
         "  --round N         the round number, which rotates the order of the passes\n"
         "                    (default 1)\n"
         "  --help            this text\n"
         "  --version         the probe's version\n"
         "\n"
         "A LIST is numbers and ranges of 1 to " +
         std::to_string(kMaxCount) +
         ", such as 1-8 or 1,2,4,8.\n"
         "Exit status: 0 a complete round, 1 a result mismatch or a failure of the round,\n"
         "2 a usage error. See splitbench-probe(1).\n";
}

}  // namespace splitbench::probe
