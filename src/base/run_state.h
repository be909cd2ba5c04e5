// The state one run owns beside its data: the accounts of its allocator, its
// progress counters, its console, its share of the processors, and how it
// is asked to stop. Several runs may go on at once in one process, each on
// its own RunState.
//
// The thread that starts a run enters its state with a RunScope; every
// thread the run starts (thread_create) works for the same run. Code below
// the driver finds the state with current_run() instead of taking it as a
// parameter through every call, as allocate() and the progress notes of the
// hot loops are called from everywhere. A thread outside any run works for
// a state of its own, so tests and benchmarks that call a stage directly
// need none.
//
// A run stops early by throwing RunStop: allocate() when memory runs out or
// the run's limit is reached, check_cancel() when the caller asked. The run's
// entry point catches it; whatever the run still held is then released by
// release_account_blocks().
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "base/progress.h"

namespace scrimp {

enum class StopReason : uint32_t {
  none,
  out_of_memory,  // an allocation failed, or went beyond the run's memory limit
  cancelled,      // the caller set the run's cancel flag
};

// Thrown to end a run early; caught by the run's entry point.
struct RunStop {
  StopReason reason;
};

struct BlockHeader;  // memory.cpp: the record in front of every block

// What an allocator account has handed out. A run has one; an object kept
// from one run to the next (a model whose pages a fuzz target re-uses) has
// its own, so that the end of a run never takes its blocks.
struct BlockAccount {
  uint64_t limit = 0;  // the most bytes handed out at one time; 0: no limit
  std::mutex lock;     // guards what follows
  uint64_t in_use = 0;
  uint64_t peak = 0;
  BlockHeader* blocks = nullptr;  // every block handed out and not yet released
};

struct RunState {
  BlockAccount memory;

  Progress progress;
  std::FILE* console = nullptr;  // where messages go; null: none are printed
  uint32_t processors = 0;       // processors the run may keep busy; 0: all of them
  const std::atomic<bool>* cancel = nullptr;
  // Called once by fatal() before its message (the program erases its
  // progress line there); null for none. It must not call fatal.
  std::atomic<void (*)()> on_fatal{nullptr};
  // A thread of the run that stopped (RunStop on a worker) records why here;
  // the thread that joins it stops the run in turn (check_workers).
  std::atomic<StopReason> worker_stop{StopReason::none};
  // Members coded at the same time count on records of their own, one per
  // member in flight (a MemberScope on each), so that their phases do not
  // overwrite each other; the display shows the phase of the one the output
  // waits on: shown_member, or -1 for `progress` itself. `progress` keeps
  // the count of members.
  static constexpr uint32_t kMaxMembersInFlight = 64;
  Progress member_progress[kMaxMembersInFlight];
  std::atomic<int> shown_member{-1};
};

// The state the calling thread works for.
RunState& current_run();

// A member coded beside others, as the threads working on it see it: the
// progress record it counts on and the processors it may keep busy (its
// share of the run's). Outside a MemberScope: none (the run's own record and
// share). Threads inherit it from their creator.
struct MemberShare {
  Progress* progress = nullptr;
  uint32_t processors = 0;
};
MemberShare member_share();
void enter_member_share(MemberShare share);

class MemberScope {
 public:
  explicit MemberScope(MemberShare share);
  ~MemberScope();
  MemberScope(const MemberScope&) = delete;
  MemberScope& operator=(const MemberScope&) = delete;

 private:
  MemberShare previous_;
};

// Makes `run` the calling thread's run while it lives.
class RunScope {
 public:
  explicit RunScope(RunState& run);
  ~RunScope();
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;

 private:
  RunState* previous_;
};

// For thread_create: the run a new thread works for is its creator's (null
// outside any run).
RunState* current_run_pointer();
void enter_run(RunState* run);

// The account allocate() charges on the calling thread: the run's, unless
// an AccountScope names another; null outside any run (a test or benchmark
// calling a stage directly), where blocks are handed out uncounted.
BlockAccount* current_account();

// Charges the calling thread's allocations to `account` while it lives
// (null: to none, uncounted).
class AccountScope {
 public:
  explicit AccountScope(BlockAccount* account);
  ~AccountScope();
  AccountScope(const AccountScope&) = delete;
  AccountScope& operator=(const AccountScope&) = delete;

 private:
  BlockAccount* previous_;
  bool previous_set_;
};

// The processors the current run may use: the share of the member the
// calling thread works on (MemberScope), else the run's share, or all of
// them.
uint32_t run_processors();

// Whether the run's caller asked it to stop. The loops that run long check
// it now and then, end their work as they would at its end, and then stop
// the run with check_cancel.
inline bool cancel_requested() {
  const std::atomic<bool>* cancel = current_run().cancel;
  return cancel && cancel->load(std::memory_order_relaxed);
}

// Throws RunStop{cancelled} when the run's caller asked it to stop.
inline void check_cancel() {
  if (cancel_requested()) throw RunStop{StopReason::cancelled};
}

// After the threads of the run were joined: throws the RunStop one of them
// recorded, if any.
void check_workers();

// Releases every block of the account still held (after a run that stopped
// early); returns how many there were.
uint32_t release_account_blocks(BlockAccount& account);

}  // namespace scrimp
