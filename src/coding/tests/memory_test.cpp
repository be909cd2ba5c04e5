#include "coding/memory.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "coding/threads.h"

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

// Death tests see standard error, so the console is pointed there.
TEST(Fatal, MessagesAndStatus) {
  EXPECT_EXIT((set_console(stderr), fatal(FATAL_OUT_OF_MEMORY)), ::testing::ExitedWithCode(255),
              "^out of mem\n$");
  EXPECT_EXIT((set_console(stderr), fatal(FATAL_REOPEN_PASS1)), ::testing::ExitedWithCode(255),
              "^error: 927852! write to [^ ]+@[^ ]+\n$");
  // (A sanitizer build may warn about the failed request first.)
  EXPECT_EXIT((set_console(stderr), allocate(~size_t(0) / 2)), ::testing::ExitedWithCode(255),
              "out of mem\n$");
}

TEST(Fatal, BareJobRunIsFatal) {
  Job job;
  EXPECT_EXIT((set_console(stderr), job.run()), ::testing::ExitedWithCode(255),
              "^error: 22563525! write to ");
}

}  // namespace
}  // namespace scrimp
