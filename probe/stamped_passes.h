#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace splitbench::probe {

using Clock = std::chrono::steady_clock;

// A line of the data cache, so that no two workers' stamps share one.
inline constexpr std::size_t kCacheLine = 64;

// When one worker (a thread, a team thread or a copy) began its first element and finished its
// last. Each worker writes only its own slot, inside the pass; the slots are read after it.
struct alignas(kCacheLine) WorkerSpan {
  Clock::time_point first{};
  Clock::time_point last{};
  bool ran = false;  // false for a team thread that took no element
};

// One timed pass: its own start and end, and one span per worker.
struct StampedPass {
  Clock::time_point start{};
  Clock::time_point end{};
  std::vector<WorkerSpan> workers;
};

// All kElementCount elements of `in` into `out` in the calling thread, its one worker.
StampedPass stampSequential(const float* in, float* out);

// The program's own threaded pass (runThreaded) with a span per worker: threadCount equal
// blocks of threadedBlockLength(threadCount), one per newly started thread, the tail in the
// calling thread; starting and joining the threads are inside the pass. Throws as
// timeThreaded does.
StampedPass stampThreaded(const float* in, float* out, int32_t threadCount);

// `copies` independent copies, each a thread of its own that allocates and first touches its
// own input (a copy of its block of `in`, block c at c * blockLength) and its own output of
// blockLength elements, then waits at one start line. The pass starts when every copy is
// ready and all are released at once, and ends when the last has been joined; each copy's span
// is its own block. Afterwards each copy's output is copied to `out` at its block.
//
// Throws std::system_error when a thread cannot be started and std::runtime_error when a
// copy's arrays cannot be allocated; every started copy has been joined by then.
StampedPass stampCopies(const float* in, float* out, int32_t copies, int32_t blockLength);

// Elements per chunk of the capacity pass: a chunk takes about 0.2 ms, so that the counter is
// taken once per that much work and the last chunk leaves the other copies idle for no longer.
inline constexpr int32_t kCapacityChunk = 512;

// One array pair per capacity copy, kept from one capacity pass of a round to the next: a
// copy's input is a copy of all of `in`, which no pass changes, and its output is read only
// where that copy has just written it. Each pair is allocated and first touched by the first
// copy that needs it, so that a round pays its allocation and page faults once, not per pass.
class CapacityArrays {
 public:
  explicit CapacityArrays(const float* in) : in_(in) {}

  const float* input() const {
    return in_;
  }
  // Makes room for `copies` pairs; those already made are kept. Called between passes.
  void reserveCopies(int32_t copies);
  // Copy `copy`'s pair, made on first use; false when it cannot be allocated.
  bool prepare(int32_t copy);
  const float* copyInput(int32_t copy) const {
    return pairs_[static_cast<std::size_t>(copy)].in.get();
  }
  float* copyOutput(int32_t copy) {
    return pairs_[static_cast<std::size_t>(copy)].out.get();
  }

 private:
  struct Pair {
    std::unique_ptr<float[]> in;
    std::unique_ptr<float[]> out;
  };
  const float* in_;
  std::vector<Pair> pairs_;
};

// `copies` copies that share nothing but a work counter: each a thread of its own with its own
// input and output (from `arrays`, made and first touched by that thread when they are new),
// waiting at one start line; released at once, each takes the next chunk of kCapacityChunk
// elements from the counter until none is left. The pass starts at the release and ends when
// the last copy has been joined; each copy's span runs from its first chunk to its last (not
// `ran` for a copy that took none). Afterwards every chunk is copied to `out` from the copy
// that took it. Throws as stampCopies does.
StampedPass stampCapacity(CapacityArrays& arrays, float* out, int32_t copies);

}  // namespace splitbench::probe
