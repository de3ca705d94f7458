// The tests' build of the probe: SPLITBENCH_PROBE_SPOIL=KIND:T (threads:4, openmp:8, limit:2,
// capacity:2, baseline:1) adds 1 to the first three elements of that pass's result before its
// check.
#include <cstdlib>
#include <string>

#include "probe/round.h"

namespace splitbench::probe {

void spoilForTests(const Point& point, float* result) {
  // Read before any thread of the pass exists.
  const char* spoiled = std::getenv("SPLITBENCH_PROBE_SPOIL");  // NOLINT(concurrency-mt-unsafe)
  if (spoiled != nullptr && kindName(point.kind) + ":" + std::to_string(point.threads) == spoiled) {
    for (int at = 0; at < 3; ++at) {
      result[at] += 1.0F;
    }
  }
}

}  // namespace splitbench::probe
