// A run's progress for someone watching it: snapshots of the run's counters
// handed to a callback from a thread of the run's own, at a fixed interval,
// until the reporter stops. The library's progress callback and the
// program's progress line are its users.
#pragma once
#include <atomic>
#include <cstdint>

#include "base/run_state.h"
#include "base/threads.h"
#include "scrimp/scrimp.h"

namespace scrimp {

// The counters of a run as a report: done includes the offset of the
// descriptor the phase follows.
ProgressReport progress_snapshot(const Progress& progress);
// A run's report: with members in flight, the phase of the one the output
// waits on.
ProgressReport progress_snapshot(const RunState& state);

class ProgressReporter : Job {
 public:
  ProgressReporter() = default;
  ~ProgressReporter() override { stop(); }
  ProgressReporter(const ProgressReporter&) = delete;
  ProgressReporter& operator=(const ProgressReporter&) = delete;

  // Starts the thread; false when it cannot start (no reports then).
  bool start(RunState& state, ProgressCallback callback, void* context, uint32_t interval_ms);
  // Stops and joins the thread: no call of the callback after it returns.
  void stop();

 private:
  void run() override;

  RunState* state_ = nullptr;
  ProgressCallback callback_ = nullptr;
  void* context_ = nullptr;
  uint32_t interval_ms_ = 250;
  std::atomic<bool> stopping_{false};
  bool running_ = false;
  Thread thread_;
};

}  // namespace scrimp
