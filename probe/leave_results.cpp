#include "probe/round.h"

namespace splitbench::probe {

void spoilForTests(const Point& /*point*/, float* /*result*/) {}

}  // namespace splitbench::probe
