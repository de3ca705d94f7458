#include "probe/round.h"

#include <algorithm>
#include <ctime>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "check/result_check.h"
#include "driver/array_set.h"
#include "driver/report.h"
#include "driver/thread_counts.h"
#include "passes/block_split.h"
#include "passes/timed_passes.h"
#include "passes/transform.h"
#include "probe/json_lines.h"
#include "probe/openmp_pass.h"
#include "probe/stamped_passes.h"

namespace splitbench::probe {

namespace {

void emit(const std::string& line) {
  printLine(line);
  if (outputError() != 0) {
    throw std::runtime_error("write error: " + std::generic_category().message(outputError()));
  }
}

// Checks the candidate array against the baseline's result and clears it. The program's
// mismatch line is left out: the probe's one line names the pass.
void expectMatch(ArraySet& arrays, const std::string& pass) {
  std::ostringstream programLine;
  const int32_t mismatches =
      checkResults(arrays.reference.get(), arrays.candidate.get(), programLine);
  if (mismatches > 0) {
    throw std::runtime_error(pass + ": " + std::to_string(mismatches) +
                             (mismatches == 1 ? " element differs" : " elements differ") +
                             " from the baseline's result");
  }
}

int64_t spanMicros(const WorkerSpan& span) {
  return microsBetween(span.first, span.last);
}

// The copies compute only their blocks; the rest of the candidate holds the baseline's result,
// so that the check covers exactly what they computed.
void fillWithBaseline(ArraySet& arrays) {
  std::copy(arrays.reference.get(), arrays.reference.get() + kElementCount, arrays.candidate.get());
}

PassRecord measure(const Point& point, ArraySet& arrays, CapacityArrays& capacityArrays,
                   int64_t baselineMicros) {
  const float* in = arrays.input.get();
  float* out = arrays.candidate.get();
  const std::string name = pointName(point);
  switch (point.kind) {
    case PointKind::kOpenMp: {
      const StampedPass pass = stampOpenMp(in, out, point.threads, point.schedule);
      spoilForTests(point, out);
      expectMatch(arrays, name);
      PassRecord record = recordPass(point.kind, point.threads, pass, baselineMicros);
      record.schedule = point.schedule;
      return record;
    }
    case PointKind::kLimit: {
      const Point capacityPoint{PointKind::kCapacity, point.threads, Schedule{}};
      // A limit of one copy is 1 by construction (that copy alone over itself), so a pass of
      // its own would measure nothing the capacity pass of one copy, one copy with its own
      // arrays over the whole range, does not: that pass gives the line its times.
      if (point.threads == 1) {
        const StampedPass capacity = stampCapacity(capacityArrays, out, 1);
        spoilForTests(point, out);
        spoilForTests(capacityPoint, out);
        expectMatch(arrays, pointName(capacityPoint));
        return recordLimit(1, capacity, spanMicros(capacity.workers.front()), capacity,
                           baselineMicros);
      }
      const int32_t length = threadedBlockLength(point.threads);
      fillWithBaseline(arrays);
      const WorkerSpan alone = stampCopies(in, out, 1, length).workers.front();
      expectMatch(arrays, name + " (one copy alone)");
      const int64_t aloneMicros = spanMicros(alone);
      fillWithBaseline(arrays);
      const StampedPass together = stampCopies(in, out, point.threads, length);
      spoilForTests(point, out);
      expectMatch(arrays, name);
      const StampedPass capacity = stampCapacity(capacityArrays, out, point.threads);
      spoilForTests(capacityPoint, out);
      expectMatch(arrays, pointName(capacityPoint));
      return recordLimit(point.threads, together, aloneMicros, capacity, baselineMicros);
    }
    case PointKind::kThreads:
    case PointKind::kBaseline:
    case PointKind::kCapacity:
      break;
  }
  const StampedPass pass = stampThreaded(in, out, point.threads);
  spoilForTests(point, out);
  expectMatch(arrays, name);
  return recordPass(PointKind::kThreads, point.threads, pass, baselineMicros);
}

}  // namespace

int runRound(const Settings& settings, const std::string& version) {
  emit(settingsLine(settings, version));

  std::srand(static_cast<unsigned>(std::time(nullptr)));
  ArraySet arrays = allocateArraySet();
  fillArraySet(arrays);

  timeSequential(arrays.warmInput.get(), arrays.warmOutput.get());
  const StampedPass baseline = stampSequential(arrays.input.get(), arrays.reference.get());
  spoilForTests(Point{PointKind::kBaseline, 1, Schedule{}}, arrays.reference.get());
  const int64_t baselineMicros = microsBetween(baseline.start, baseline.end);
  emit(passLine(recordPass(PointKind::kBaseline, 1, baseline, baselineMicros)));

  // One threaded warm-up serves the round: its passes run back to back, so the CPUs it wakes
  // stay awake, and the work (100 dependent steps an element) does not wait on memory, so no
  // pass needs the caches warmed again.
  timeThreaded(arrays.warmInput.get(), arrays.warmOutput.get(), kMaxThreads);
  CapacityArrays capacityArrays(arrays.input.get());
  for (const Point& point : roundOrder(settings)) {
    emit(passLine(measure(point, arrays, capacityArrays, baselineMicros)));
  }
  return 0;
}

}  // namespace splitbench::probe
