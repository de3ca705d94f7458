#pragma once

#include <cstdint>
#include <iostream>
#include <string>

namespace splitbench {

// Largest relative difference between a candidate element and its reference that still passes.
inline constexpr double kTolerance = 1e-4;

// "Problem with algorithm : N differences with Original Algorithm."
std::string mismatchLine(int32_t mismatches);

// Compares all kElementCount elements of `candidate` with `reference` and returns how many
// differ by more than kTolerance relative to the reference (or to the candidate where the
// reference is 0), in either direction; a NaN difference counts. Prints the mismatch line to
// `report` when there is at least one, and leaves every element of `candidate` at 0, ready
// for the next pass.
int32_t checkResults(const float* reference, float* candidate, std::ostream& report = std::cout);

}  // namespace splitbench
