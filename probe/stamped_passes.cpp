#include "probe/stamped_passes.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "passes/threaded_pass.h"
#include "passes/transform.h"
#include "passes/worker_list.h"

namespace splitbench::probe {

namespace {

void stampedRange(const float* in, float* out, int32_t count, WorkerSpan& span) {
  span.first = Clock::now();
  transformRange(in, out, count);
  span.last = Clock::now();
  span.ran = true;
}

// The copies' start line: each copy says it is ready, then waits until all are released (or
// told to give up). Waiting copies yield their CPU, so that one not yet ready can run.
class StartLine {
 public:
  void arrive() {
    ready_.fetch_add(1, std::memory_order_acq_rel);
  }

  void awaitEveryone(int32_t copies) const {
    while (ready_.load(std::memory_order_acquire) < copies) {
      std::this_thread::yield();
    }
  }

  void release(bool go) {
    state_.store(go ? kGo : kGiveUp, std::memory_order_release);
  }

  // True when the copies are to run, false when they are to give up.
  bool awaitRelease() const {
    int32_t state = state_.load(std::memory_order_acquire);
    while (state == kWaiting) {
      std::this_thread::yield();
      state = state_.load(std::memory_order_acquire);
    }
    return state == kGo;
  }

 private:
  static constexpr int32_t kWaiting = 0;
  static constexpr int32_t kGo = 1;
  static constexpr int32_t kGiveUp = 2;
  std::atomic<int32_t> ready_{0};
  std::atomic<int32_t> state_{kWaiting};
};

struct CopyArrays {
  std::unique_ptr<float[]> in;
  std::unique_ptr<float[]> out;
};

constexpr int32_t kCapacityChunks = (kElementCount + kCapacityChunk - 1) / kCapacityChunk;

// What a capacity copy's output holds where it has no result of this pass: a NaN, which equals
// no element of the baseline's result.
constexpr float kSpent = std::numeric_limits<float>::quiet_NaN();

int32_t chunkLength(int32_t chunk) {
  return std::min(kCapacityChunk, kElementCount - chunk * kCapacityChunk);
}

void takeChunks(std::atomic<int32_t>& next, const float* in, float* out,
                std::vector<int32_t>& taken, WorkerSpan& span) {
  for (int32_t chunk = next.fetch_add(1, std::memory_order_relaxed); chunk < kCapacityChunks;
       chunk = next.fetch_add(1, std::memory_order_relaxed)) {
    if (!span.ran) {
      span.first = Clock::now();
      span.ran = true;
    }
    const std::size_t at = static_cast<std::size_t>(chunk) * kCapacityChunk;
    transformRange(in + at, out + at, chunkLength(chunk));
    taken.push_back(chunk);
  }
  if (span.ran) {
    span.last = Clock::now();
  }
}

// Runs one thread per copy: each prepares its own arrays, and once every copy is ready they
// all start their work together; the pass is timed from that start to the last copy's end.
// Throws when a copy could not prepare its arrays; `copiesName` names the copies there.
template <typename Prepare, typename Work>
void timeCopies(StampedPass& pass, int32_t copies, const char* copiesName, Prepare prepare,
                Work work) {
  std::atomic<bool> outOfMemory{false};
  StartLine line;
  WorkerList workers;
  workers.reserve(static_cast<std::size_t>(copies));
  startWorkers(
      workers, copies,
      [&prepare, &work, &line, &outOfMemory](int32_t copy) {
        const bool ready = prepare(copy);
        if (!ready) {
          outOfMemory.store(true);
        }
        line.arrive();
        if (line.awaitRelease() && ready) {
          work(copy);
        }
      },
      [&line] { line.release(false); });

  line.awaitEveryone(copies);
  pass.start = Clock::now();
  line.release(!outOfMemory.load());
  joinWorkers(workers);
  pass.end = Clock::now();

  if (outOfMemory.load()) {
    throw std::runtime_error("cannot allocate the arrays of " + std::to_string(copies) + " " +
                             copiesName + ": out of memory");
  }
}

}  // namespace

StampedPass stampSequential(const float* in, float* out) {
  StampedPass pass;
  pass.workers.resize(1);
  pass.start = Clock::now();
  stampedRange(in, out, kElementCount, pass.workers[0]);
  pass.end = Clock::now();
  return pass;
}

StampedPass stampThreaded(const float* in, float* out, int32_t threadCount) {
  StampedPass pass;
  pass.workers.resize(static_cast<std::size_t>(threadCount));
  WorkerSpan* spans = pass.workers.data();

  pass.start = Clock::now();
  runThreaded(in, out, threadCount,
              [spans](int32_t block, const float* from, float* to, int32_t count) {
                stampedRange(from, to, count, spans[block]);
              });
  pass.end = Clock::now();
  return pass;
}

StampedPass stampCopies(const float* in, float* out, int32_t copies, int32_t blockLength) {
  const auto count = static_cast<std::size_t>(copies);
  const auto length = static_cast<std::size_t>(blockLength);
  StampedPass pass;
  pass.workers.resize(count);
  std::vector<CopyArrays> arrays(count);

  WorkerSpan* spans = pass.workers.data();
  CopyArrays* own = arrays.data();
  timeCopies(
      pass, copies, "copies",
      [in, length, own](int32_t copy) {
        CopyArrays& mine = own[copy];
        try {
          mine.in = std::make_unique<float[]>(length);
          mine.out = std::make_unique<float[]>(length);
          std::copy(in + static_cast<std::size_t>(copy) * length,
                    in + static_cast<std::size_t>(copy + 1) * length, mine.in.get());
          return true;
        } catch (const std::bad_alloc&) {
          mine = CopyArrays{};
          return false;
        }
      },
      [blockLength, spans, own](int32_t copy) {
        stampedRange(own[copy].in.get(), own[copy].out.get(), blockLength, spans[copy]);
      });

  for (std::size_t copy = 0; copy < count; ++copy) {
    std::copy(arrays[copy].out.get(), arrays[copy].out.get() + length, out + copy * length);
  }
  return pass;
}

void CapacityArrays::reserveCopies(int32_t copies) {
  if (pairs_.size() < static_cast<std::size_t>(copies)) {
    pairs_.resize(static_cast<std::size_t>(copies));
  }
}

bool CapacityArrays::prepare(int32_t copy) {
  Pair& mine = pairs_[static_cast<std::size_t>(copy)];
  if (mine.in) {
    return true;
  }
  const auto count = static_cast<std::size_t>(kElementCount);
  try {
    mine.in = std::make_unique<float[]>(count);
    mine.out = std::make_unique<float[]>(count);
    std::copy(in_, in_ + count, mine.in.get());
    std::fill(mine.out.get(), mine.out.get() + count, kSpent);
    return true;
  } catch (const std::bad_alloc&) {
    mine = Pair{};
    return false;
  }
}

StampedPass stampCapacity(CapacityArrays& arrays, float* out, int32_t copies) {
  const auto count = static_cast<std::size_t>(copies);
  StampedPass pass;
  pass.workers.resize(count);
  arrays.reserveCopies(copies);
  std::vector<std::vector<int32_t>> taken(count);
  for (std::vector<int32_t>& chunks : taken) {
    chunks.reserve(static_cast<std::size_t>(kCapacityChunks));
  }
  // The counter has a cache line of its own, so that only the copies' taking of chunks shares it.
  alignas(kCacheLine) std::atomic<int32_t> next{0};

  WorkerSpan* spans = pass.workers.data();
  std::vector<int32_t>* chunksOf = taken.data();
  timeCopies(
      pass, copies, "capacity copies", [&arrays](int32_t copy) { return arrays.prepare(copy); },
      [spans, chunksOf, &arrays, &next](int32_t copy) {
        takeChunks(next, arrays.copyInput(copy), arrays.copyOutput(copy), chunksOf[copy],
                   spans[copy]);
      });

  // Each chunk moves out of the copy that took it: the copies' arrays serve the next pass too,
  // and a result left in them could pass the next pass's check for a chunk it did not compute.
  for (std::size_t copy = 0; copy < count; ++copy) {
    float* result = arrays.copyOutput(static_cast<int32_t>(copy));
    for (const int32_t chunk : taken[copy]) {
      const std::size_t at = static_cast<std::size_t>(chunk) * kCapacityChunk;
      std::copy(result + at, result + at + chunkLength(chunk), out + at);
      std::fill(result + at, result + at + chunkLength(chunk), kSpent);
    }
  }
  return pass;
}

}  // namespace splitbench::probe
