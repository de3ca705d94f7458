/*
 * Counts the elements of a pass's output that stray from the reference, zeroing each once compared
 * so that stale values cannot hide elements a later pass skips.
 */
#include "check/result_check.h"

#include <cmath>

#include "passes/transform.h"
#include "splitbench/report_lines.h"

namespace splitbench {

namespace {

bool differs(float reference, float candidate) {
  // Settles 0 against 0 too, which would otherwise divide to NaN and count.
  if (reference == candidate) {
    return false;
  }
  // For reference 0 and candidate 5 the quotient is -1, far beyond the tolerance.
  const float denominator = reference == 0.0F ? candidate : reference;
  const float difference = (reference - candidate) / denominator;
  // NaN > kTolerance is false, hence the separate test.
  return std::isnan(difference) || std::fabs(static_cast<double>(difference)) > kTolerance;
}

}  // namespace

std::string mismatchLine(int32_t mismatches) {
  return report_lines::fillLine(report_lines::kMismatchLine,
                                {{"count", std::to_string(mismatches)}});
}

int32_t checkResults(const float* reference, float* candidate, std::ostream& report) {
  int32_t mismatches = 0;
  for (int32_t i = 0; i < kElementCount; ++i) {
    if (differs(reference[i], candidate[i])) {
      ++mismatches;
    }
    candidate[i] = 0.0F;
  }
  if (mismatches > 0) {
    report << mismatchLine(mismatches) << std::endl;
  }
  return mismatches;
}

}  // namespace splitbench
