#include "probe/points.h"

#include <algorithm>

namespace splitbench::probe {

std::string pointName(const Point& point) {
  std::string name = kindName(point.kind) + " " + std::to_string(point.threads);
  if (point.kind == PointKind::kOpenMp) {
    name += " " + scheduleName(point.schedule);
  }
  return name;
}

std::vector<Point> roundOrder(const Settings& settings) {
  std::vector<Point> points;
  for (const int32_t threads : settings.threads) {
    points.push_back(Point{PointKind::kThreads, threads, Schedule{}});
  }
  for (const int32_t team : settings.teams) {
    for (const Schedule& schedule : settings.schedules) {
      points.push_back(Point{PointKind::kOpenMp, team, schedule});
    }
  }
  for (const int32_t copies : settings.limit) {
    points.push_back(Point{PointKind::kLimit, copies, Schedule{}});
  }
  if (!points.empty()) {
    const auto shift = static_cast<std::ptrdiff_t>((settings.round - 1) %
                                                   static_cast<int64_t>(points.size()));
    std::rotate(points.begin(), points.begin() + shift, points.end());
  }
  return points;
}

}  // namespace splitbench::probe
