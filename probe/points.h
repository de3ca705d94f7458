#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "probe/arguments.h"
#include "probe/json_lines.h"

namespace splitbench::probe {

// One measured pass of a round after the baseline.
struct Point {
  PointKind kind = PointKind::kThreads;
  int32_t threads = 1;
  Schedule schedule;  // OpenMP passes only
};

// "threads 4", "openmp 4 dynamic,64", "limit 8": how messages name a point.
std::string pointName(const Point& point);

// Every point the settings ask for: the std::thread passes, then per team each schedule in
// turn, then the limit passes, each list ascending; rotated left by round - 1 places, so
// that from one round to the next each point is preceded by another one.
std::vector<Point> roundOrder(const Settings& settings);

}  // namespace splitbench::probe
