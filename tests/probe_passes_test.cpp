// The probe's std::thread passes and copies on a real array: the same result as the sequential
// pass, and every worker's span inside its pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "passes/block_split.h"
#include "passes/transform.h"
#include "probe/stamped_passes.h"
#include "random_input.h"

namespace {

using namespace splitbench;
using namespace splitbench::probe;

constexpr auto kCount = static_cast<std::size_t>(kElementCount);

// The input and the expected result are made once for the suite and shared by its tests, which
// must only read them: a changed element would upset the comparisons of later tests.
class StampedPasses : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    input = newRandomInput();
    reference = new std::vector<float>(kCount);
    transformRange(input->data(), reference->data(), kElementCount);
  }

  static void TearDownTestSuite() {
    delete input;
    delete reference;
  }

  static void expectSpansInside(const StampedPass& pass, std::size_t workers) {
    // A failed ASSERT leaves only this helper, so the spans go unchecked but the calling test
    // continues.
    ASSERT_EQ(pass.workers.size(), workers);
    EXPECT_LE(pass.start, pass.end);
    for (const WorkerSpan& span : pass.workers) {
      EXPECT_TRUE(span.ran);
      EXPECT_LE(pass.start, span.first);
      EXPECT_LE(span.first, span.last);
      EXPECT_LE(span.last, pass.end);
    }
  }

  static std::vector<float>* input;
  static std::vector<float>* reference;
};

std::vector<float>* StampedPasses::input = nullptr;
std::vector<float>* StampedPasses::reference = nullptr;

TEST_F(StampedPasses, SequentialAndThreadedPassesGiveTheResultAndASpanPerWorker) {
  std::vector<float> out(kCount, -1.0F);
  expectSpansInside(stampSequential(input->data(), out.data()), 1);
  EXPECT_EQ(out, *reference);
  // With 7 threads the blocks hold 294619 elements each and 3 remain; this tail must be computed
  // too but gets no span of its own.
  for (const int32_t threads : {1, 3, 7}) {
    SCOPED_TRACE(threads);
    // Without the refill, the previous pass's correct values would hide elements that this one
    // leaves out.
    std::fill(out.begin(), out.end(), -1.0F);
    expectSpansInside(stampThreaded(input->data(), out.data(), threads),
                      static_cast<std::size_t>(threads));
    EXPECT_EQ(out, *reference) << "blocks and tail together cover the array";
  }
}

TEST_F(StampedPasses, CopiesComputeTheirOwnBlocksInsideThePass) {
  for (const int32_t copies : {1, 3}) {
    SCOPED_TRACE(copies);
    // Three copies of 687445 elements cover 2062335, so the last element must stay -1; one copy
    // covers the whole array, and the check of the rest is then empty.
    const int32_t length = threadedBlockLength(copies);
    const auto covered = static_cast<std::size_t>(copies) * static_cast<std::size_t>(length);
    std::vector<float> out(kCount, -1.0F);
    expectSpansInside(stampCopies(input->data(), out.data(), copies, length),
                      static_cast<std::size_t>(copies));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(covered),
                           reference->begin()));
    EXPECT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(covered), out.end(),
                            [](float value) { return value == -1.0F; }))
        << "nothing written past the copies' blocks";
  }
}

// One set of arrays serves the passes in turn, as in a round: more copies than before, then fewer.
TEST_F(StampedPasses, CapacityCopiesTogetherComputeEveryChunkOnce) {
  CapacityArrays arrays(input->data());
  for (const int32_t copies : {1, 3, 2}) {
    SCOPED_TRACE(copies);
    std::vector<float> out(kCount, -1.0F);
    const StampedPass pass = stampCapacity(arrays, out.data(), copies);
    EXPECT_EQ(out, *reference) << "every chunk comes from the copy that took it";
    ASSERT_EQ(pass.workers.size(), static_cast<std::size_t>(copies));
    for (const WorkerSpan& span : pass.workers) {
      // A copy may end up with no chunk and then has no span to check, so expectSpansInside, which
      // wants every worker to have run, does not fit here.
      if (span.ran) {
        EXPECT_LE(pass.start, span.first);
        EXPECT_LE(span.first, span.last);
        EXPECT_LE(span.last, pass.end);
      }
    }
    EXPECT_TRUE(std::any_of(pass.workers.begin(), pass.workers.end(),
                            [](const WorkerSpan& span) { return span.ran; }));
    for (int32_t copy = 0; copy < copies; ++copy) {
      // Read over the full element count, so each copy's buffer must be that long. If it kept
      // correct results, a later pass that skipped its work could still match the reference.
      const float* kept = arrays.copyOutput(copy);
      std::size_t results = 0;
      for (std::size_t at = 0; at < reference->size(); ++at) {
        // Matches are counted so that a failure prints one number, not a line for each of two
        // million elements.
        results += kept[at] == (*reference)[at] ? std::size_t{1} : std::size_t{0};
      }
      EXPECT_EQ(results, 0U) << "copy " << copy
                             << " keeps no result that could stand in for the next pass's";
    }
  }
}

}  // namespace
