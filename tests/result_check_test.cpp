/*
 * Exercises checkResults on full-size arrays: a made-up reference against a candidate that is a
 * copy of it, an altered copy or all zeros. Each pair goes through one helper, which captures the
 * printed report and confirms that the candidate was cleared, so a candidate serves for one check
 * only. The cases pin the count, the exact message, the tolerance and the treatment of zeros, NaN
 * and infinity.
 */
#include "check/result_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <sstream>
#include <vector>

#include "passes/transform.h"

namespace {

using splitbench::checkResults;
using splitbench::kElementCount;

// checkResults gets bare pointers and no length, so each array handed to it must hold this many
// elements.
constexpr auto kCount = static_cast<std::size_t>(kElementCount);
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInfinity = std::numeric_limits<float>::infinity();

// A reference of whole numbers like the transform's results, 1 ... 4747 and some zeros.
std::vector<float> makeReference() {
  std::vector<float> reference(kCount);
  // Index 0 and each further multiple of 100 is zero, 20624 places in all; index 4746 gives the
  // peak, 4747. The zeros matter because a relative difference has nothing to divide by there.
  for (std::size_t i = 0; i < kCount; ++i) {
    reference[i] = i % 100 == 0 ? 0.0F : static_cast<float>(i % 4747 + 1);
  }
  return reference;
}

struct Outcome {
  int32_t mismatches;
  std::string printed;
};

// Takes the candidate by non-const reference because the call under test overwrites it. A NaN left
// behind fails the zero test too, since NaN equals nothing.
Outcome check(const std::vector<float>& reference, std::vector<float>& candidate) {
  std::ostringstream report;
  const int32_t mismatches = checkResults(reference.data(), candidate.data(), report);
  EXPECT_TRUE(std::all_of(candidate.begin(), candidate.end(), [](float v) { return v == 0.0F; }))
      << "the check must leave the candidate all zeros";
  return {mismatches, report.str()};
}

TEST(CheckResults, IdenticalArraysPrintNothing) {
  const std::vector<float> reference = makeReference();
  std::vector<float> candidate = reference;
  const Outcome outcome = check(reference, candidate);
  EXPECT_EQ(outcome.mismatches, 0);
  EXPECT_EQ(outcome.printed, "");
}

TEST(CheckResults, AllZeroCandidateCountsEveryNonzeroReference) {
  const std::vector<float> reference = makeReference();
  std::vector<float> candidate(kCount, 0.0F);
  // With 2062336 elements and 20624 zeros this comes to 2041712. The zeros equal the candidate's
  // and must not count.
  const auto nonzero =
      std::count_if(reference.begin(), reference.end(), [](float v) { return v != 0.0F; });
  const Outcome outcome = check(reference, candidate);
  EXPECT_EQ(outcome.mismatches, nonzero);
  EXPECT_EQ(outcome.printed, "Problem with algorithm : " + std::to_string(nonzero) +
                                 " differences with Original Algorithm.\n");
}

// One pair of reference and candidate values planted at three places of a correct candidate,
// the last element among them.
struct Planted {
  const char* what;
  float reference;
  float candidate;
  bool counts;
};

void expectPlanted(const Planted& c) {
  // Puts the case's label on failures raised inside check() as well.
  SCOPED_TRACE(c.what);
  std::vector<float> reference = makeReference();
  std::vector<float> candidate = reference;
  // Indices 1, 687445 and 2062335 lie far apart, so a check that covers only part of the array
  // misses at least one.
  for (const std::size_t at : {std::size_t{1}, kCount / 3, kCount - 1}) {
    reference[at] = c.reference;
    candidate[at] = c.candidate;
  }
  const Outcome outcome = check(reference, candidate);
  EXPECT_EQ(outcome.mismatches, c.counts ? 3 : 0);
  EXPECT_EQ(outcome.printed,
            c.counts ? "Problem with algorithm : 3 differences with Original Algorithm.\n" : "");
}

// Single faulty elements planted in a correct candidate, in both directions.
TEST(CheckResults, CountsEachElementBeyondTheToleranceEitherWay) {
  // 1 off 461 is a relative 0.0022 and 1 off 4747 still 0.00021, both above 1e-4, while 0.5 off
  // 10000 is 0.00005. NaN counts even against NaN, but two zeros agree.
  const Planted cases[] = {
      {"below the reference", 461.0F, 460.0F, true},
      {"above the reference", 461.0F, 462.0F, true},
      {"just short of the largest result", 4747.0F, 4746.0F, true},
      {"within the tolerance below", 10000.0F, 9999.5F, false},
      {"within the tolerance above", 10000.0F, 10000.5F, false},
      {"nonzero where the reference is zero", 0.0F, 3.0F, true},
      {"zero where the reference is nonzero", 3.0F, 0.0F, true},
      {"NaN candidate", 461.0F, kNaN, true},
      {"NaN reference", kNaN, 461.0F, true},
      {"both NaN", kNaN, kNaN, true},
      {"infinite candidate", 461.0F, kInfinity, true},
      {"both zero", 0.0F, 0.0F, false},
  };
  for (const Planted& c : cases) {
    expectPlanted(c);
  }
}

// Relative differences 1% inside and 1% outside kTolerance, the candidate above and below the
// reference: a check whose tolerance works as twice its value, or as half of it, fails here.
// The values are whole numbers that a float holds exactly.
TEST(CheckResults, TheToleranceHoldsAtItsBoundaryEitherWay) {
  // Changing the tolerance stops the build here, since the literals below would no longer straddle
  // it.
  static_assert(splitbench::kTolerance == 1e-4, "the cases below are 0.99 and 1.01 times it");
  const Planted cases[] = {
      {"0.99 x tolerance above", 1'000'000.0F, 1'000'099.0F, false},
      {"1.01 x tolerance above", 1'000'000.0F, 1'000'101.0F, true},
      {"0.99 x tolerance below", 1'000'000.0F, 999'901.0F, false},
      {"1.01 x tolerance below", 1'000'000.0F, 999'899.0F, true},
  };
  for (const Planted& c : cases) {
    expectPlanted(c);
  }
}

TEST(CheckResults, CandidateAboveTheReferenceEverywhereCountsEverywhere) {
  const std::vector<float> reference = makeReference();
  std::vector<float> candidate = reference;
  std::transform(candidate.begin(), candidate.end(), candidate.begin(),
                 [](float value) { return value + 1.0F; });
  // Even the largest reference, 4747 against 4748, differs by 0.00021, which is over the
  // tolerance, and each zero faces a 1, so no element is excused.
  EXPECT_EQ(check(reference, candidate).mismatches, kElementCount);
}

}  // namespace
