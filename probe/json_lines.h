#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "probe/arguments.h"
#include "probe/stamped_passes.h"

namespace splitbench::probe {

// kCapacity is measured with each limit pass and reported on its line, never a point of its own.
enum class PointKind { kBaseline, kThreads, kOpenMp, kLimit, kCapacity };

// One measured pass of a round: what it is and its figures, as its output line gives them.
struct PassRecord {
  PointKind kind = PointKind::kBaseline;
  int32_t threads = 1;
  std::optional<Schedule> schedule;  // OpenMP passes only
  int64_t micros = 0;
  std::optional<double> speedup;  // none when a time it comes from is 0
  // Per worker, whole microseconds from the pass's start to its first and last element;
  // none for a team thread that took no element.
  std::vector<std::optional<std::pair<int64_t, int64_t>>> workers;
  // Limit passes only: one copy alone over the same block, the slowest copy of the pass, and
  // the limit factor alone / slowest (none when either is 0).
  int64_t aloneMicros = 0;
  int64_t slowestMicros = 0;
  std::optional<double> factor;
  // Limit passes only: the capacity pass of as many copies sharing a work counter, and the
  // capacity, the baseline's time over it (none when either is 0).
  int64_t capacityMicros = 0;
  std::optional<double> capacity;
};

// Whole microseconds from `from` to `to`, truncated.
int64_t microsBetween(Clock::time_point from, Clock::time_point to);

// baseline / micros in double precision; none when either is 0.
std::optional<double> ratioOf(int64_t baseline, int64_t micros);

// The record of one pass: its time, its workers' offsets and its speedup over the baseline.
PassRecord recordPass(PointKind kind, int32_t threads, const StampedPass& pass,
                      int64_t baselineMicros);

// A limit pass's record: `pass` is the copies together, `aloneMicros` one copy alone over the
// same block, `capacity` the capacity pass of as many copies. speedup = threads * factor.
PassRecord recordLimit(int32_t copies, const StampedPass& pass, int64_t aloneMicros,
                       const StampedPass& capacity, int64_t baselineMicros);

// The shortest text that reads back as the same double (finite values only).
std::string jsonNumber(double value);

std::string kindName(PointKind kind);

// The first line of a round: the probe's version, the round number and what it measures.
std::string settingsLine(const Settings& settings, const std::string& version);

// One pass's line, without a line end.
std::string passLine(const PassRecord& record);

}  // namespace splitbench::probe
