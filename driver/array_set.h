#pragma once

#include <cstdint>
#include <memory>

namespace splitbench {

// The arrays of one run, each of kElementCount floats, and the baseline of every speedup.
struct ArraySet {
  std::unique_ptr<float[]> input;
  std::unique_ptr<float[]> reference;
  std::unique_ptr<float[]> candidate;
  std::unique_ptr<float[]> warmInput;
  std::unique_ptr<float[]> warmOutput;
  int64_t baselineMicros = 0;
};

// Allocates the five arrays; throws std::runtime_error when they do not fit in memory.
ArraySet allocateArraySet();
// Fills input and warmInput with alternate draws of the seeded generator, the rest with 0.
void fillArraySet(ArraySet& arrays);

}  // namespace splitbench
