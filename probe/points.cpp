/*
 * Builds the list of passes a round walks through after its baseline, and the text its error
 * messages use for each.
 */
#include "probe/points.h"

#include <algorithm>
#include <iterator>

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
  const auto add = [&points](PointKind kind, const std::vector<int32_t>& counts,
                             const Schedule& schedule) {
    std::transform(counts.begin(), counts.end(), std::back_inserter(points),
                   [kind, &schedule](int32_t count) {
                     return Point{kind, count, schedule};
                   });
  };
  add(PointKind::kThreads, settings.threads, Schedule{});
  for (const int32_t team : settings.teams) {
    for (const Schedule& schedule : settings.schedules) {
      // The one-element list keeps the team as the outer order: teams 2 and 4 with schedules a and
      // b give 2a, 2b, 4a, 4b.
      add(PointKind::kOpenMp, {team}, schedule);
    }
  }
  add(PointKind::kLimit, settings.limit, Schedule{});
  // With no points the remainder below would divide by zero.
  if (!points.empty()) {
    // Rounds count from 1, as a negative shift would point before the first element. With 5
    // points, round 7 shifts by 6 % 5 = 1.
    const auto shift =
        static_cast<std::ptrdiff_t>((settings.round - 1) % static_cast<int64_t>(points.size()));
    std::rotate(points.begin(), points.begin() + shift, points.end());
  }
  return points;
}

}  // namespace splitbench::probe
