// The threaded pass's split as it runs: which elements the workers were handed and which the
// calling thread wrote itself.
#include "passes/threaded_pass.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "passes/block_split.h"
#include "passes/transform.h"
#include "random_input.h"

namespace {

using splitbench::kElementCount;
using splitbench::runThreaded;
using splitbench::threadedBlockLength;
using splitbench::transformRange;

constexpr auto kCount = static_cast<std::size_t>(kElementCount);
constexpr float kUnwritten = -1.0F;  // no transformed element is negative

// The blocks the workers are handed, each as (first element, count); they write nothing, so
// that what the array holds afterwards is the calling thread's own writing.
struct HandedBlocks {
  std::mutex lock;
  std::vector<std::pair<std::ptrdiff_t, int32_t>> blocks;
};

struct RecordBlock {
  const float* base;
  HandedBlocks* handed;

  void operator()(int32_t /*block*/, const float* in, float* /*out*/, int32_t count) const {
    const std::lock_guard<std::mutex> hold(handed->lock);
    handed->blocks.emplace_back(in - base, count);
  }
};

TEST(ThreadedSplit, WorkersGetTheEqualBlocksAndTheCallingThreadOnlyTheTail) {
  const std::unique_ptr<std::vector<float>> input(newRandomInput());
  std::vector<float> reference(kCount);
  transformRange(input->data(), reference.data(), kElementCount);
  // With 8 threads the blocks take every element and the tail is empty.
  for (const int32_t threads : {1, 2, 3, 7, 8, 13}) {
    SCOPED_TRACE(threads);
    std::vector<float> out(kCount, kUnwritten);
    HandedBlocks handed;
    runThreaded(input->data(), out.data(), threads, RecordBlock{input->data(), &handed});

    ASSERT_EQ(handed.blocks.size(), static_cast<std::size_t>(threads));
    std::vector<int32_t> writes(kCount, 0);
    for (const auto& [first, count] : handed.blocks) {
      for (std::ptrdiff_t at = first; at < first + count; ++at) {
        ++writes[static_cast<std::size_t>(at)];
      }
    }
    const std::size_t blocksEnd =
        static_cast<std::size_t>(threads) * static_cast<std::size_t>(threadedBlockLength(threads));
    std::size_t tailWrote = 0;
    for (std::size_t at = 0; at < kCount; ++at) {
      if (out[at] != kUnwritten) {
        ++writes[at];
        ++tailWrote;
      }
    }
    for (std::size_t at = 0; at < blocksEnd; ++at) {
      ASSERT_EQ(out[at], kUnwritten)
          << "the calling thread wrote element " << at << ", inside the workers' blocks";
    }
    EXPECT_EQ(tailWrote, kCount - blocksEnd);
    for (std::size_t at = blocksEnd; at < kCount; ++at) {
      EXPECT_EQ(out[at], reference[at]) << "element " << at << " of the tail";
    }
    for (std::size_t at = 0; at < kCount; ++at) {
      ASSERT_EQ(writes[at], 1) << "element " << at << " is written " << writes[at] << " times";
    }
  }
}

}  // namespace
