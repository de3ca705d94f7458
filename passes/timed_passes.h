#pragma once

#include <cstdint>

namespace splitbench {

// Transforms all kElementCount elements of `in` into `out` in the calling thread and returns
// the elapsed wall time in whole microseconds.
int64_t timeSequential(const float* in, float* out);

// Transforms all kElementCount elements of `in` into `out`, split into threadCount equal
// contiguous blocks, one per newly started thread; the calling thread transforms the few
// elements left over while the workers run. Returns the elapsed wall time in whole
// microseconds, thread start-up and joining included. threadCount must be at least 1.
//
// Throws std::system_error when a thread cannot be started and std::runtime_error when a
// thread object cannot be allocated; every worker already started has been joined by then.
int64_t timeThreaded(const float* in, float* out, int32_t threadCount);

}  // namespace splitbench
