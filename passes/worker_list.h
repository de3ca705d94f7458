#ifndef SPLITBENCH_PASSES_WORKER_LIST_H_
#define SPLITBENCH_PASSES_WORKER_LIST_H_

#include <cstdint>
#include <memory>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

namespace splitbench {

// The threads of one pass; an empty slot is a worker that never started.
using WorkerList = std::vector<std::unique_ptr<std::thread>>;

// Joins every started worker in creation order and destroys its thread object.
inline void joinWorkers(WorkerList& workers) {
  for (auto& worker : workers) {
    if (worker) {
      worker->join();
      worker.reset();
    }
  }
}

// Starts one thread per call of `body(index)` for index 0 ... count - 1 into `workers`. When
// one cannot be started, calls `abandon` (so that workers waiting for the others can stop),
// joins every started one and throws std::system_error when a thread cannot be started,
// std::runtime_error when a thread object cannot be allocated.
template <typename Body, typename Abandon>
void startWorkers(WorkerList& workers, int32_t count, const Body& body, const Abandon& abandon) {
  try {
    for (int32_t index = 0; index < count; ++index) {
      // The slot comes first, so that a thread once started always has a place to be joined from.
      workers.emplace_back();
      workers.back() = std::make_unique<std::thread>(body, index);
    }
  } catch (const std::system_error& error) {
    abandon();
    joinWorkers(workers);
    throw std::system_error(error.code(), "cannot start a worker thread");
  } catch (const std::bad_alloc&) {
    abandon();
    joinWorkers(workers);
    throw std::runtime_error("cannot allocate a worker thread: out of memory");
  }
}

}  // namespace splitbench

#endif  // SPLITBENCH_PASSES_WORKER_LIST_H_
