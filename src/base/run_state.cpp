/*
 * Keeps, per thread, which run, member share and allocation account the code works for. Scopes
 * save the previous value and put it back, so they nest and must end in reverse order on the
 * thread that made them. A thread with no run gets a state of its own, yet its blocks go uncounted
 * unless an AccountScope names an account.
 */
#include "base/run_state.h"

#include "base/memory.h"
#include "base/threads.h"

namespace scrimp {

namespace {

// The run this thread works for; null: the thread's own (fallback_run).
thread_local RunState* this_thread_run = nullptr;

// Set by an AccountScope (account_overridden), which may name no account.
thread_local BlockAccount* account_override = nullptr;
thread_local bool account_overridden = false;

// Set by a MemberScope; empty: the run's own record and share.
thread_local MemberShare this_thread_member;

RunState& fallback_run() {
  // Built on the thread's first call outside a run and destroyed when the thread ends, so
  // references must not outlive it.
  thread_local RunState own;
  return own;
}

}  // namespace

RunState& current_run() { return this_thread_run ? *this_thread_run : fallback_run(); }

RunState* current_run_pointer() { return this_thread_run; }

void enter_run(RunState* run) { this_thread_run = run; }

MemberShare member_share() { return this_thread_member; }

void enter_member_share(MemberShare share) { this_thread_member = share; }

MemberScope::MemberScope(MemberShare share) : previous_(this_thread_member) { this_thread_member = share; }

MemberScope::~MemberScope() { this_thread_member = previous_; }

RunScope::RunScope(RunState& run) : previous_(this_thread_run) { this_thread_run = &run; }

RunScope::~RunScope() { this_thread_run = previous_; }

BlockAccount* current_account() {
  if (account_overridden) return account_override;
  return this_thread_run ? &this_thread_run->memory : nullptr;
}

AccountScope::AccountScope(BlockAccount* account)
    : previous_(account_override), previous_set_(account_overridden) {
  account_override = account;
  account_overridden = true;
}

AccountScope::~AccountScope() {
  account_override = previous_;
  account_overridden = previous_set_;
}

uint32_t run_processors() {
  const uint32_t all = processor_count();
  const uint32_t run = current_run().processors;
  const uint32_t member = this_thread_member.processors;
  const uint32_t share = member ? member : run;
  // With 8 processors, a run share of 4 and a member share of 2 give 2; a share of 16 gives 8.
  return share && share < all ? share : all;
}

void check_workers() {
  // The exchange clears the record, so a recorded stop is thrown once and the next check starts
  // from none.
  StopReason reason = current_run().worker_stop.exchange(StopReason::none, std::memory_order_acq_rel);
  if (reason != StopReason::none) throw RunStop{reason};
}

}  // namespace scrimp
