#include "passes/timed_passes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "passes/transform.h"
#include "random_input.h"

namespace {

using splitbench::kElementCount;
using splitbench::timeSequential;
using splitbench::timeThreaded;
using splitbench::transformElement;

constexpr auto kCount = static_cast<std::size_t>(kElementCount);

// One random input and its sequential result, shared by every case: a full pass is not cheap.
class TimedPasses : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    input = newRandomInput();
    reference = new std::vector<float>(kCount, std::numeric_limits<float>::quiet_NaN());
    timeSequential(input->data(), reference->data());
  }

  static void TearDownTestSuite() {
    delete input;
    delete reference;
  }

  static bool bitwiseEqual(const std::vector<float>& a, const std::vector<float>& b) {
    // Bit for bit on purpose: equal values with other bits would be a different result.
    // NOLINTNEXTLINE(bugprone-suspicious-memory-comparison)
    return std::memcmp(a.data(), b.data(), kCount * sizeof(float)) == 0;
  }

  static std::vector<float>* input;
  static std::vector<float>* reference;
};

std::vector<float>* TimedPasses::input = nullptr;
std::vector<float>* TimedPasses::reference = nullptr;

TEST_F(TimedPasses, SequentialPassWritesEveryElement) {
  for (const std::size_t i : {std::size_t{0}, std::size_t{1}, kCount / 2, kCount - 2, kCount - 1}) {
    EXPECT_EQ((*reference)[i], transformElement((*input)[i])) << "element " << i;
  }
  for (std::size_t i = 0; i < kCount; ++i) {
    ASSERT_FALSE(std::isnan((*reference)[i])) << "element " << i << " was not written";
  }
}

class ThreadedPass : public TimedPasses, public testing::WithParamInterface<int32_t> {};

// Thread counts 3, 5, 6, 7, 9 and 13 leave a tail of 1, 1, 4, 3, 4 and 12 elements for the
// calling thread; 1, 2, 4, 8 and 16 divide the array evenly.
TEST_P(ThreadedPass, EqualsTheSequentialPassBitForBit) {
  const int32_t threads = GetParam();
  std::vector<float> out(kCount, std::numeric_limits<float>::quiet_NaN());
  timeThreaded(input->data(), out.data(), threads);
  EXPECT_TRUE(bitwiseEqual(out, *reference)) << threads << " threads";

  // Any other earlier content is overwritten as well.
  std::fill(out.begin(), out.end(), -1.0F);
  timeThreaded(input->data(), out.data(), threads);
  EXPECT_TRUE(bitwiseEqual(out, *reference)) << threads << " threads, second pass";
}

INSTANTIATE_TEST_SUITE_P(ThreadCounts, ThreadedPass,
                         testing::Values(1, 2, 3, 4, 5, 6, 7, 8, 9, 13, 16));

}  // namespace
