#pragma once

#include <cstdint>

#include "probe/arguments.h"
#include "probe/stamped_passes.h"

namespace splitbench::probe {

// One OpenMP parallel region over all kElementCount elements of `in` into `out`, its team of
// `team` threads asked for with the num_threads clause, the work shared by `schedule`. The
// pass spans the whole region; there is one span per team thread the runtime formed (fewer
// than `team` only when the runtime could not form it), indexed by team thread number.
StampedPass stampOpenMp(const float* in, float* out, int32_t team, const Schedule& schedule);

}  // namespace splitbench::probe
