#pragma once

#include <cstdint>

#include "splitbench/limits.h"

namespace splitbench {

// The largest thread count of the sweep, and the thread count of every warm-up pass.
inline constexpr int32_t kMaxThreads = limits::kMaxThreads;
// The OpenMP team size that the OpenMP stage expects and that its report line names.
inline constexpr int32_t kOpenMpTeam = limits::kOpenMpTeam;

}  // namespace splitbench
