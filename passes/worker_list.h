#ifndef SPLITBENCH_PASSES_WORKER_LIST_H_
#define SPLITBENCH_PASSES_WORKER_LIST_H_

#include <memory>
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

}  // namespace splitbench

#endif  // SPLITBENCH_PASSES_WORKER_LIST_H_
