#pragma once

#include <cstdint>

#include "passes/block_split.h"
#include "passes/transform.h"
#include "passes/worker_list.h"

namespace splitbench {

// A worker's whole job in the program's threaded pass: its block through the transform.
struct TransformBlock {
  void operator()(int32_t /*block*/, const float* in, float* out, int32_t count) const {
    transformRange(in, out, count);
  }
};

// The threaded pass itself, without a clock: threadCount equal blocks of
// threadedBlockLength(threadCount), one per newly started thread, each handed to
// `work(block, in, out, count)` in its thread, which must transform it; the calling thread
// transforms the few elements left over while the workers run, then joins them. A caller
// that times more than the work (the probe stamps each block) passes its own `work`; the
// program's empty TransformBlock leaves nothing but the work in the pass.
//
// Throws as startWorkers does; every worker already started has been joined by then.
template <typename BlockWork = TransformBlock>
void runThreaded(const float* in, float* out, int32_t threadCount, const BlockWork& work = {}) {
  const int32_t chunk = threadedBlockLength(threadCount);

  WorkerList workers;
  startWorkers(
      workers, threadCount,
      [in, out, chunk, work](int32_t block) {
        const int32_t first = block * chunk;
        work(block, in + first, out + first, chunk);
      },
      [] {});

  // The tail is shorter than one block, not worth a thread of its own.
  const int32_t tailStart = threadCount * chunk;
  transformRange(in + tailStart, out + tailStart, kElementCount - tailStart);

  joinWorkers(workers);
}

}  // namespace splitbench
