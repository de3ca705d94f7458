// The input the pass tests share: kElementCount floats drawn with a fixed seed.
#ifndef SPLITBENCH_TESTS_RANDOM_INPUT_H_
#define SPLITBENCH_TESTS_RANDOM_INPUT_H_

#include <algorithm>
#include <cstddef>
#include <random>
#include <vector>

#include "passes/transform.h"

inline std::vector<float>* newRandomInput() {
  auto* input = new std::vector<float>(static_cast<std::size_t>(splitbench::kElementCount));
  std::mt19937 generator(20261222);
  std::uniform_int_distribution<int> draw(0, 32767);
  std::generate(input->begin(), input->end(), [&] { return static_cast<float>(draw(generator)); });
  return input;
}

#endif  // SPLITBENCH_TESTS_RANDOM_INPUT_H_
