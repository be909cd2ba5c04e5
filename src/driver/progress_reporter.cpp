/*
 * Turns a run's atomic counters into plain reports and hands them to a callback from a separate
 * thread. The thread and its owner share stopping_, which ends the loop, while running_ is touched
 * only by start() and stop() and tells whether there is a thread to join. Each counter is loaded
 * on its own, so a report taken while the run advances may mix values of slightly different
 * moments.
 */
#include "driver/progress_reporter.h"

#include "base/console.h"

namespace scrimp {

// The public phases are the counters' own, value for value.
static_assert(uint32_t(RunPhase::none) == uint32_t(Phase::none) &&
              uint32_t(RunPhase::reading) == uint32_t(Phase::reading) &&
              uint32_t(RunPhase::sorting) == uint32_t(Phase::sorting) &&
              uint32_t(RunPhase::reading_back) == uint32_t(Phase::reading_back) &&
              uint32_t(RunPhase::coding) == uint32_t(Phase::coding) &&
              uint32_t(RunPhase::decoding) == uint32_t(Phase::decoding) &&
              uint32_t(RunPhase::inverting) == uint32_t(Phase::inverting));

ProgressReport progress_snapshot(const RunState& state) {
  ProgressReport report = progress_snapshot(state.progress);
  const int shown = state.shown_member.load(std::memory_order_acquire);
  // A negative index means that no member is singled out, and the run's own phase stands. The
  // bound keeps the index inside member_progress.
  if (shown >= 0 && uint32_t(shown) < RunState::kMaxMembersInFlight) {
    // The phase of the member the output waits on; the count of members
    // stays the run's.
    const ProgressReport member = progress_snapshot(state.member_progress[shown]);
    report.phase = member.phase;
    report.pass = member.pass;
    report.passes = member.passes;
    report.done = member.done;
    report.total = member.total;
    report.reach = member.reach;
  }
  return report;
}

ProgressReport progress_snapshot(const Progress& p) {
  ProgressReport report;
  report.phase = static_cast<RunPhase>(p.phase.load(std::memory_order_acquire));
  report.pass = p.pass.load(std::memory_order_acquire);
  report.done = p.done.load(std::memory_order_relaxed);
  const int64_t offset = descriptor_offset(p.follow.load(std::memory_order_relaxed));
  // With done at 100 and the followed descriptor at offset 40, the report says 140. An offset of
  // zero or below adds nothing.
  if (offset > 0) report.done += static_cast<uint64_t>(offset);
  report.total = p.total.load(std::memory_order_relaxed);
  report.reach = p.reach.load(std::memory_order_relaxed);
  report.passes = p.passes.load(std::memory_order_relaxed);
  report.member = p.member.load(std::memory_order_relaxed);
  report.members = p.members.load(std::memory_order_relaxed);
  report.members_done_bytes = p.members_done_bytes.load(std::memory_order_relaxed);
  report.members_bytes = p.members_bytes.load(std::memory_order_relaxed);
  return report;
}

bool ProgressReporter::start(RunState& state, ProgressCallback callback, void* context,
                             uint32_t interval_ms) {
  // A reporter started again first joins its earlier thread, which reads the fields set below
  // without a lock. For the same reason they are all set before thread_create.
  stop();
  state_ = &state;
  callback_ = callback;
  context_ = context;
  // With an interval of 0 the waiting loop in run() would never sleep, and the callback would be
  // called without a pause.
  interval_ms_ = interval_ms ? interval_ms : 1;
  stopping_.store(false, std::memory_order_relaxed);
  running_ = thread_create(thread_, nullptr, this) == 0;
  return running_;
}

void ProgressReporter::stop() {
  if (!running_) return;
  stopping_.store(true, std::memory_order_release);
  thread_join(thread_);
  // Makes a second stop(), such as the destructor's, return at once instead of joining the thread
  // again.
  running_ = false;
}

void ProgressReporter::run() {
  // Sleeps in steps of at most 10 ms, so that stop() returns soon.
  for (;;) {
    for (uint32_t waited = 0; waited < interval_ms_; waited += 10) {
      if (stopping_.load(std::memory_order_acquire)) return;
      // An interval of 25 ms is slept as 10, 10 and 5.
      pause_milliseconds(interval_ms_ - waited < 10 ? interval_ms_ - waited : 10);
    }
    // The loop above checks before each sleep, so a stop during the last one is noticed only here.
    if (stopping_.load(std::memory_order_acquire)) return;
    callback_(progress_snapshot(*state_), context_);
  }
}

}  // namespace scrimp
