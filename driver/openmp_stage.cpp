#include <omp.h>

#include "check/result_check.h"
#include "driver/benchmark.h"
#include "passes/block_split.h"
#include "passes/transform.h"
#include "passes/wall_clock.h"

namespace splitbench {

int32_t runOpenMpStage(ArraySet& arrays) {
  const float* in = arrays.input.get();
  float* out = arrays.candidate.get();

  // The team is whatever the runtime forms from its own settings (OMP_NUM_THREADS and the
  // like); its size is read inside the region, so that the report names the team that ran.
  const int64_t start = wallTicks();
  int32_t team = 0;
#pragma omp parallel default(none) shared(team, in, out)
  {
#pragma omp single
    team = omp_get_num_threads();

#pragma omp for schedule(static) nowait
    for (int32_t block = 0; block < team; ++block) {
      const int32_t first = blockStart(block, team);
      transformRange(in + first, out + first, blockStart(block + 1, team) - first);
    }
  }
  const int64_t micros = elapsedMicros(start, wallTicks());

  if (team != kOpenMpTeam) {
    printLine(openMpWarningLine(team));
  }
  const int32_t mismatches = checkResults(arrays.reference.get(), arrays.candidate.get());
  printLine(openMpLine(micros, arrays.baselineMicros));
  return mismatches;
}

}  // namespace splitbench
