#pragma once

#include <cstdint>

namespace splitbench {

// The largest thread count of the sweep, and the thread count of every warm-up pass.
inline constexpr int32_t kMaxThreads = 8;
// The OpenMP team size that the OpenMP stage expects and that its report line names.
inline constexpr int32_t kOpenMpTeam = 4;

}  // namespace splitbench
