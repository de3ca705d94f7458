#include "passes/timed_passes.h"

#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "passes/transform.h"
#include "passes/wall_clock.h"
#include "passes/worker_list.h"

namespace splitbench {

int64_t timeSequential(const float* in, float* out) {
  const int64_t start = wallTicks();
  transformRange(in, out, kElementCount);
  return elapsedMicros(start, wallTicks());
}

int64_t timeThreaded(const float* in, float* out, int32_t threadCount) {
  const int64_t start = wallTicks();
  const int32_t chunk = threadedBlockLength(threadCount);

  WorkerList workers;
  try {
    for (int32_t block = 0; block < threadCount; ++block) {
      const int32_t first = block * chunk;
      // The slot comes first, so that a thread once started always has a place to be joined from.
      workers.emplace_back();
      workers.back() =
          std::make_unique<std::thread>(transformRange, in + first, out + first, chunk);
    }
  } catch (const std::system_error& error) {
    joinWorkers(workers);
    throw std::system_error(error.code(), "cannot start a worker thread");
  } catch (const std::bad_alloc&) {
    joinWorkers(workers);
    throw std::runtime_error("cannot allocate a worker thread: out of memory");
  }

  // The tail is shorter than one block, not worth a thread of its own.
  const int32_t tailStart = threadCount * chunk;
  transformRange(in + tailStart, out + tailStart, kElementCount - tailStart);

  joinWorkers(workers);
  return elapsedMicros(start, wallTicks());
}

}  // namespace splitbench
