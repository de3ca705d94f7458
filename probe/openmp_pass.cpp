#include "probe/openmp_pass.h"

#include <omp.h>

#include <algorithm>

#include "passes/block_split.h"
#include "passes/transform.h"

namespace splitbench::probe {

namespace {

// The loops below are shared by the team that calls them; each team thread passes its own span.
// A span's last stamp is taken after the loop, once the thread has no more work.

void staticBlocks(const float* in, float* out, int32_t team, WorkerSpan& span) {
#pragma omp for schedule(static) nowait
  for (int32_t block = 0; block < team; ++block) {
    span.first = Clock::now();
    span.ran = true;
    const int32_t first = blockStart(block, team);
    transformRange(in + first, out + first, blockStart(block + 1, team) - first);
  }
}

void chunkRange(const float* in, float* out, int32_t chunk, int32_t index, WorkerSpan& span) {
  if (!span.ran) {
    span.first = Clock::now();
    span.ran = true;
  }
  const int32_t first = index * chunk;
  transformRange(in + first, out + first, std::min(chunk, kElementCount - first));
}

void dynamicChunks(const float* in, float* out, int32_t chunk, WorkerSpan& span) {
  const int32_t chunks = (kElementCount + chunk - 1) / chunk;
#pragma omp for schedule(dynamic, 1) nowait
  for (int32_t index = 0; index < chunks; ++index) {
    chunkRange(in, out, chunk, index, span);
  }
}

// Guided over units of `chunk` elements: each share is a multiple of the chunk, proportional to
// the work left, and no smaller than one chunk.
void guidedChunks(const float* in, float* out, int32_t chunk, WorkerSpan& span) {
  const int32_t chunks = (kElementCount + chunk - 1) / chunk;
#pragma omp for schedule(guided, 1) nowait
  for (int32_t index = 0; index < chunks; ++index) {
    chunkRange(in, out, chunk, index, span);
  }
}

}  // namespace

StampedPass stampOpenMp(const float* in, float* out, int32_t team, const Schedule& schedule) {
  StampedPass pass;
  pass.workers.resize(static_cast<std::size_t>(team));
  WorkerSpan* spans = pass.workers.data();
  const ScheduleKind kind = schedule.kind;
  const int32_t chunk = schedule.chunk;
  int32_t formed = 0;

  pass.start = Clock::now();
#pragma omp parallel num_threads(team) default(none) shared(in, out, spans, kind, chunk, formed)
  {
    const int32_t size = omp_get_num_threads();
    const int32_t self = omp_get_thread_num();
    if (self == 0) {
      formed = size;
    }
    WorkerSpan& span = spans[self];
    switch (kind) {
      case ScheduleKind::kStatic:
        staticBlocks(in, out, size, span);
        break;
      case ScheduleKind::kDynamic:
        dynamicChunks(in, out, chunk, span);
        break;
      case ScheduleKind::kGuided:
        guidedChunks(in, out, chunk, span);
        break;
    }
    if (span.ran) {
      span.last = Clock::now();
    }
  }
  pass.end = Clock::now();
  pass.workers.resize(static_cast<std::size_t>(formed));
  return pass;
}

}  // namespace splitbench::probe
