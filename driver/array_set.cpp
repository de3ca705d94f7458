#include "driver/array_set.h"

#include <cstddef>
#include <cstdlib>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>

#include "passes/transform.h"

namespace splitbench {

namespace {

// The transform's arithmetic is sized for 15-bit inputs. The C library's rand may yield more
// bits than that; its high bits are the better ones, so keep the top 15.
constexpr int32_t kInputBits = 15;

constexpr int32_t bitWidth(unsigned long value) {
  int32_t bits = 0;
  for (; value != 0; value >>= 1U) {
    ++bits;
  }
  return bits;
}

constexpr int32_t kDiscardedRandBits = bitWidth(RAND_MAX) - kInputBits;
static_assert(kDiscardedRandBits >= 0, "rand must yield at least 15 bits");

// Only the main thread draws, before any other thread exists.
float nextInput() {
  return static_cast<float>(std::rand() >> kDiscardedRandBits);  // NOLINT(concurrency-mt-unsafe)
}

std::unique_ptr<float[]> allocateArray() {
  return std::unique_ptr<float[]>(new float[kElementCount]);
}

}  // namespace

ArraySet allocateArraySet() {
  try {
    ArraySet arrays;
    arrays.input = allocateArray();
    arrays.reference = allocateArray();
    arrays.candidate = allocateArray();
    arrays.warmInput = allocateArray();
    arrays.warmOutput = allocateArray();
    return arrays;
  } catch (const std::bad_alloc&) {
    throw std::runtime_error("cannot allocate the arrays (5 x " +
                             std::to_string(kElementCount * sizeof(float)) +
                             " bytes): out of memory");
  }
}

void fillArraySet(ArraySet& arrays) {
  for (std::size_t i = 0; i < static_cast<std::size_t>(kElementCount); ++i) {
    arrays.input[i] = nextInput();
    arrays.warmInput[i] = nextInput();
    arrays.reference[i] = 0.0F;
    arrays.candidate[i] = 0.0F;
    arrays.warmOutput[i] = 0.0F;
  }
}

}  // namespace splitbench
