#pragma once

#include <cstdint>

#include "passes/transform.h"

namespace splitbench {

// The two ways the passes split kElementCount elements into blocks.

// The threaded pass's split over threadCount threads: equal blocks of this length, block b
// from b * length, the first threadCount * length elements; the calling thread takes the few
// left over. threadCount must be at least 1.
constexpr int32_t threadedBlockLength(int32_t threadCount) {
  return kElementCount / threadCount;
}

// The OpenMP passes' split into `blocks` contiguous blocks whose sizes differ by at most one:
// the first element of block `block`, for 0 <= block <= blocks; blockStart(blocks, blocks)
// is kElementCount.
constexpr int32_t blockStart(int32_t block, int32_t blocks) {
  return static_cast<int32_t>(static_cast<int64_t>(kElementCount) * block / blocks);
}

}  // namespace splitbench
