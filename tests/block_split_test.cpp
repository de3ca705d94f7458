/*
 * Checks two ways of dividing the array: the bounds from blockStart must run from 0 to
 * kElementCount in nearly equal steps, and the equal blocks from threadedBlockLength may leave a
 * tail.
 */
#include "passes/block_split.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "passes/transform.h"
#include "splitbench/limits.h"

namespace {

using splitbench::blockStart;
using splitbench::kElementCount;
using splitbench::threadedBlockLength;

// Up to the largest team a probe list may name; from 1042 blocks on, kElementCount * block
// needs more than 32 bits.
constexpr int32_t kMost = splitbench::limits::kThreadLimit;
constexpr int32_t kBlockCounts[] = {1, 2, 3, 4, 7, 8, 1041, 1042, kMost - 1, kMost};

TEST(BlockSplit, OpenMpBlocksCoverTheArrayInOrderAndDifferByAtMostOne) {
  for (const int32_t blocks : kBlockCounts) {
    SCOPED_TRACE(blocks);
    EXPECT_EQ(blockStart(0, blocks), 0);
    EXPECT_EQ(blockStart(blocks, blocks), kElementCount);
    // With 3 blocks this is 687445, and the one element left over makes one block 687446 long.
    const int32_t shorter = kElementCount / blocks;
    for (int32_t block = 0; block < blocks; ++block) {
      const int32_t length = blockStart(block + 1, blocks) - blockStart(block, blocks);
      ASSERT_TRUE(length == shorter || length == shorter + 1)
          << "block " << block << ": " << length << " elements";
    }
  }
}

TEST(BlockSplit, ThreadedBlocksAreEqualAndLeaveATailShorterThanOnePerThread) {
  for (const int32_t threads : kBlockCounts) {
    SCOPED_TRACE(threads);
    // With 7 threads only blocks of 294619 elements pass, which leaves a tail of 3.
    const int32_t tail = kElementCount - threads * threadedBlockLength(threads);
    EXPECT_GE(tail, 0);
    EXPECT_LT(tail, threads);
  }
}

}  // namespace
