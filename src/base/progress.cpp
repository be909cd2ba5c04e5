/*
 * Picks the calling thread's progress record, a member's own if it has one and the run's
 * otherwise, and resets its counters when a phase or a pass begins.
 */
#include "base/progress.h"

#include "base/run_state.h"

namespace scrimp {

Progress& run_progress() {
  Progress* own = member_share().progress;
  return own ? *own : current_run().progress;
}

void progress_phase(Phase phase, uint64_t total, int follow) {
  progress_phase_of(run_progress(), phase, total, follow);
}

void progress_phase_of(Progress& p, Phase phase, uint64_t total, int follow) {
  p.done.store(0, std::memory_order_relaxed);
  p.reach.store(0, std::memory_order_relaxed);
  p.total.store(total, std::memory_order_relaxed);
  p.follow.store(follow, std::memory_order_relaxed);
  p.passes.store(0, std::memory_order_relaxed);
  p.pass.store(0, std::memory_order_relaxed);
  // Stored last, with release: a reader that acquires this phase also sees the counters reset
  // above.
  p.phase.store(phase, std::memory_order_release);
}

void progress_pass(uint32_t pass, uint32_t passes) {
  Progress& p = run_progress();
  p.done.store(0, std::memory_order_relaxed);
  p.reach.store(0, std::memory_order_relaxed);
  p.passes.store(passes, std::memory_order_relaxed);
  p.pass.store(pass, std::memory_order_release);
}

}  // namespace scrimp
