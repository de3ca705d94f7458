/*
 * Reduces the time points of a stamped pass to a PassRecord and writes records and settings as
 * JSON objects, one per line of text. recordPass turns clock readings into offsets from the start
 * of the pass; recordLimit builds on it and adds the figures of the limit kind. settingsLine and
 * passLine then join keys and values by hand. A ratio that cannot be formed is an empty optional
 * in the record and null in the text. The lines are returned without a line end.
 */
#include "probe/json_lines.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <stdexcept>

#include "passes/transform.h"

namespace splitbench::probe {

namespace {

std::string optionalNumber(const std::optional<double>& value) {
  return value ? jsonNumber(*value) : "null";
}

std::string countArray(const std::vector<int32_t>& counts) {
  std::string text = "[";
  for (std::size_t at = 0; at < counts.size(); ++at) {
    text += (at == 0 ? "" : ",") + std::to_string(counts[at]);
  }
  return text + "]";
}

// A worker that did not run is written as null, not left out, so a position in the array still
// identifies the worker.
std::string workerArray(const PassRecord& record) {
  std::string text = "[";
  for (std::size_t at = 0; at < record.workers.size(); ++at) {
    text += at == 0 ? "" : ",";
    const auto& offsets = record.workers[at];
    text += offsets
                ? "[" + std::to_string(offsets->first) + "," + std::to_string(offsets->second) + "]"
                : "null";
  }
  return text + "]";
}

}  // namespace

int64_t microsBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count();
}

// A time under one microsecond has been truncated to 0, and dividing by it would give infinity or
// NaN, which JSON cannot express.
std::optional<double> ratioOf(int64_t baseline, int64_t micros) {
  if (baseline == 0 || micros == 0) {
    return std::nullopt;
  }
  return static_cast<double>(baseline) / static_cast<double>(micros);
}

PassRecord recordPass(PointKind kind, int32_t threads, const StampedPass& pass,
                      int64_t baselineMicros) {
  PassRecord record;
  record.kind = kind;
  record.threads = threads;
  record.micros = microsBetween(pass.start, pass.end);
  record.speedup = ratioOf(baselineMicros, record.micros);
  for (const WorkerSpan& span : pass.workers) {
    if (span.ran) {
      record.workers.emplace_back(std::make_pair(microsBetween(pass.start, span.first),
                                                 microsBetween(pass.start, span.last)));
    } else {
      record.workers.emplace_back(std::nullopt);
    }
  }
  return record;
}

PassRecord recordLimit(int32_t copies, const StampedPass& pass, int64_t aloneMicros,
                       const StampedPass& capacity, int64_t baselineMicros) {
  // The baseline of 0 makes ratioOf leave speedup empty; it is filled in below only when there is
  // a factor.
  PassRecord record = recordPass(PointKind::kLimit, copies, pass, 0);
  record.aloneMicros = aloneMicros;
  for (const WorkerSpan& span : pass.workers) {
    // Each copy is timed between its own stamps, so a late start within the pass does not lengthen
    // it.
    record.slowestMicros = std::max(record.slowestMicros, microsBetween(span.first, span.last));
  }
  record.factor = ratioOf(aloneMicros, record.slowestMicros);
  if (record.factor) {
    // With 4 copies, 100 us alone and 125 us for the slowest, the factor is 0.8 and the speedup
    // 3.2.
    record.speedup = static_cast<double>(copies) * *record.factor;
  }
  record.capacityMicros = microsBetween(capacity.start, capacity.end);
  record.capacity = ratioOf(baselineMicros, record.capacityMicros);
  return record;
}

std::string jsonNumber(double value) {
  std::array<char, 32> text{};
  // Without a precision, to_chars writes the shortest text that reads back as the same double,
  // with a point in every locale. It adds no terminating zero, so the result is built from the
  // range up to `end`. The value must be finite, since "inf" and "nan" are not JSON.
  const auto [end, error] = std::to_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc{}) {
    throw std::logic_error("a number does not fit its text");
  }
  return {text.data(), end};
}

std::string kindName(PointKind kind) {
  switch (kind) {
    case PointKind::kThreads:
      return "threads";
    case PointKind::kOpenMp:
      return "openmp";
    case PointKind::kLimit:
      return "limit";
    case PointKind::kCapacity:
      return "capacity";
    case PointKind::kBaseline:
      break;
  }
  return "baseline";
}

// One key a line, in the order the lines hold them.
// clang-format off
std::string settingsLine(const Settings& settings, const std::string& version) {
  std::string schedules = "[";
  for (std::size_t at = 0; at < settings.schedules.size(); ++at) {
    schedules += (at == 0 ? "\"" : ",\"") + scheduleName(settings.schedules[at]) + "\"";
  }
  schedules += "]";
  // Each raw fragment ends the value before it and opens the next key, so the fragment after a
  // quoted value starts with its closing quote. The version is inserted unescaped and must contain
  // no quote or backslash.
  return R"({"kind":"settings","version":")" + version +
         R"(","round":)" + std::to_string(settings.round) +
         R"(,"elements":)" + std::to_string(kElementCount) +
         R"(,"threads":)" + countArray(settings.threads) +
         R"(,"teams":)" + countArray(settings.teams) +
         R"(,"limit":)" + countArray(settings.limit) +
         R"(,"schedules":)" + schedules + "}";
}

std::string passLine(const PassRecord& record) {
  std::string line = R"({"kind":")" + kindName(record.kind) +
                     R"(","threads":)" + std::to_string(record.threads) +
                     R"(,"schedule":)" +
                     (record.schedule ? "\"" + scheduleName(*record.schedule) + "\"" : "null") +
                     R"(,"micros":)" + std::to_string(record.micros) +
                     R"(,"speedup":)" + optionalNumber(record.speedup) +
                     R"(,"workers":)" + workerArray(record);
  // Other kinds omit these keys altogether instead of writing null.
  if (record.kind == PointKind::kLimit) {
    line += R"(,"alone_micros":)" + std::to_string(record.aloneMicros) +
            R"(,"slowest_micros":)" + std::to_string(record.slowestMicros) +
            R"(,"factor":)" + optionalNumber(record.factor) +
            R"(,"capacity_micros":)" + std::to_string(record.capacityMicros) +
            R"(,"capacity":)" + optionalNumber(record.capacity);
  }
  return line + "}";
}
// clang-format on

}  // namespace splitbench::probe
