#pragma once

#include <string>

#include "probe/arguments.h"
#include "probe/points.h"

namespace splitbench::probe {

// One round, its lines on standard output: the settings, the sequential warm-up and baseline,
// one threaded warm-up (8 threads over the warm-up arrays), then every point of
// roundOrder(settings), each checked against the baseline's result. Returns the exit
// status 0; throws std::exception with a one-line reason for a mismatch, a write error, or a
// thread or allocation failure, after which no further line is written.
int runRound(const Settings& settings, const std::string& version);

// Called with every pass's result before its check. The probe leaves it alone; the tests' build
// of the probe spoils the result of one pass on purpose, so that the real check finds it.
void spoilForTests(const Point& point, float* result);

}  // namespace splitbench::probe
