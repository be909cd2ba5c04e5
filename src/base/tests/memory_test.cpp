#include "base/memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/console.h"
#include "base/run_state.h"
#include "base/threads.h"

namespace scrimp {
namespace {

TEST(Allocate, ZeroBytesAndAlignment) {
  void* block = allocate(0);
  EXPECT_NE(block, nullptr);
  release(block);
  release(nullptr);
  char* big = static_cast<char*>(allocate(100));
  for (size_t a : {16u, 64u, 4096u}) {
    char* p = align_up<char>(big + 1, a);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % a, 0u);
    EXPECT_GE(p, big + 1);
    EXPECT_LT(p, big + 1 + a);
  }
  release(big);
}

// Zero pages: zero when allocated; zero_pages zeroes exactly the pages asked
// for (also a range that runs to the block's end, not a whole page long) and
// they can be written again.
TEST(Allocate, ZeroPages) {
  const size_t size = 6 * kPageBytes + 100;
  uint8_t* block = static_cast<uint8_t*>(allocate_zero_pages(size));
  ASSERT_NE(block, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % kPageBytes, 0u);
  auto nonzero = [&](size_t from, size_t to) {
    size_t count = 0;
    for (size_t i = from; i < to; ++i) count += block[i] != 0;
    return count;
  };
  EXPECT_EQ(nonzero(0, size), 0u);
  struct Case {
    size_t offset, bytes;
  };
  for (Case c : {Case{kPageBytes, 2 * kPageBytes}, Case{0, kPageBytes},
                 Case{5 * kPageBytes, kPageBytes + 100}, Case{0, size}}) {
    std::memset(block, 0xA5, size);
    zero_pages(block, c.offset, c.bytes);
    EXPECT_EQ(nonzero(c.offset, c.offset + c.bytes), 0u) << c.offset;
    EXPECT_EQ(nonzero(0, c.offset), c.offset) << c.offset;
    EXPECT_EQ(nonzero(c.offset + c.bytes, size), size - c.offset - c.bytes) << c.offset;
  }
  release_zero_pages(block, size);
  release_zero_pages(nullptr, 0);
}

// Death tests see standard error, so the console is pointed there.
TEST(Fatal, MessagesAndStatus) {
  EXPECT_EXIT((current_run().console = stderr, fatal(FATAL_OUT_OF_MEMORY)), ::testing::ExitedWithCode(255),
              "^out of mem\n$");
  EXPECT_EXIT((current_run().console = stderr, fatal(FATAL_REOPEN_PASS1)), ::testing::ExitedWithCode(255),
              "^error: 927852! write to [^ ]+@[^ ]+\n$");
  // (A sanitizer build may warn about the failed request first.)
  EXPECT_EXIT((current_run().console = stderr, allocate(~size_t(0) / 2)), ::testing::ExitedWithCode(255),
              "out of mem\n$");
  EXPECT_EXIT((current_run().console = stderr, allocate_zero_pages(~size_t(0) / 4)),
              ::testing::ExitedWithCode(255), "out of mem\n$");
}

// The cleanup (the progress line's erasing) runs before the message, so the
// message starts on a clean line.
void erase_line() { std::fputs("[erased]", stderr); }

TEST(Fatal, CleanupRunsBeforeTheMessage) {
  EXPECT_EXIT(
      (current_run().console = stderr, current_run().on_fatal = erase_line, fatal(FATAL_OUT_OF_MEMORY)),
      ::testing::ExitedWithCode(255), "^\\[erased\\]out of mem\n$");
}

TEST(Fatal, BareJobRunIsFatal) {
  Job job;
  EXPECT_EXIT((current_run().console = stderr, job.run()), ::testing::ExitedWithCode(255),
              "^error: 22563525! write to ");
}

// Inside a run every block is counted: the peak, a limit that makes the
// allocation that would pass it fail (and only that one), the blocks a run
// that stopped still held, released at its end. Outside a run nothing is
// counted.
TEST(RunAccount, LimitPeakAndRelease) {
  RunState state;
  state.memory.limit = 1 << 20;
  {
    RunScope scope(state);
    void* a = allocate(400000);
    void* b = allocate_zero_pages(400000);
    EXPECT_GE(state.memory.peak, 800000u);
    EXPECT_THROW(allocate(400000), RunStop);  // would pass the limit
    release(a);
    void* c = allocate(300000);  // fits again
    (void)b;
    (void)c;
  }
  EXPECT_EQ(release_account_blocks(state.memory), 2u);  // b and c, left by a "stopped" run
  EXPECT_EQ(state.memory.in_use, 0u);
  EXPECT_EQ(state.memory.blocks, nullptr);
  // A block allocated outside any run is no run's.
  void* free_standing = allocate(100);
  EXPECT_EQ(state.memory.in_use, 0u);
  release(free_standing);
}

// A worker of the run that runs out of memory records it; the thread that
// joins it stops the run in turn.
struct AllocatingJob : Job {
  void run() override { release(allocate(1 << 20)); }
};

TEST(RunAccount, WorkerStopReachesTheJoiningThread) {
  RunState state;
  state.memory.limit = 1000;
  RunScope scope(state);
  AllocatingJob job;
  Thread thread;
  ASSERT_EQ(thread_create(thread, nullptr, &job), 0);
  thread_join(thread);
  try {
    check_workers();
    FAIL() << "no stop recorded";
  } catch (const RunStop& stop) {
    EXPECT_EQ(stop.reason, StopReason::out_of_memory);
  }
  check_workers();  // taken once
}

// A member coded beside others: the threads it starts count on its progress
// record and keep within its processors, not the run's.
struct MemberJob : Job {
  Progress* progress = nullptr;
  uint32_t processors = 0;
  void run() override {
    progress = &run_progress();
    processors = run_processors();
  }
};

TEST(RunAccount, ThreadsInheritTheirMembersShare) {
  RunState state;
  state.processors = 6;
  RunScope scope(state);
  Progress own;
  MemberJob inside, outside;
  Thread a, b;
  {
    MemberScope member({&own, 1});
    EXPECT_EQ(&run_progress(), &own);
    ASSERT_EQ(thread_create(a, nullptr, &inside), 0);
  }
  ASSERT_EQ(thread_create(b, nullptr, &outside), 0);
  thread_join(a);
  thread_join(b);
  EXPECT_EQ(inside.progress, &own);
  EXPECT_EQ(inside.processors, 1u);
  EXPECT_EQ(outside.progress, &state.progress);
  EXPECT_EQ(outside.processors, std::min(6u, processor_count()));
}

}  // namespace
}  // namespace scrimp
