// Members in flight within the threads and the memory budget.
#include "driver/member_memory.h"
#include "driver/member_threads.h"

#include <gtest/gtest.h>

#include <vector>

namespace scrimp {
namespace {

TEST(MemberMemory, InFlightWithinThreadsAndBudget) {
  const uint64_t size = uint64_t(32) << 20, one = member_memory(size, true);
  const struct {
    size_t count;
    uint32_t threads;
    uint64_t budget;
    uint32_t expected;
  } cases[] = {
      {10, 8, 0, 8},            // no bound: the threads
      {3, 8, 0, 3},             // no more than the members
      {10, 8, one, 1},          // room for one
      {10, 8, one / 2, 1},      // less than one: still one
      {10, 8, 2 * one + 1, 2},  // room for two
      {10, 8, 100 * one, 8},    // room for all the threads
      {10, 0, 0, 1},            // no thread count: one
  };
  for (const auto& c : cases)
    EXPECT_EQ(members_in_flight(c.count, c.threads, size, true, c.budget), c.expected)
        << c.count << " members, " << c.threads << " threads, budget " << c.budget;
  EXPECT_GT(member_memory(size, false), one);  // plain storage takes more
}

TEST(MemberThreads, SpareThreadsGoToTheLargestMembers) {
  const uint64_t M = 1 << 20;
  const struct {
    uint32_t free;
    std::vector<uint64_t> sizes;  // the members starting now, the first to be given its share
    uint32_t expected;
  } cases[] = {
      {8, {32 * M, 32 * M, 32 * M, 32 * M, 32 * M, 32 * M, 4 * M}, 2},  // the one spare: the first large
      {6, {32 * M, 32 * M, 32 * M, 32 * M, 32 * M, 4 * M}, 2},          // the small one's: to the first
      {8, {32 * M, 32 * M, 32 * M, 32 * M, 4 * M}, 2},                  // three spare for four large
      {2, {32 * M, 4 * M}, 2},                                          // the small one waits
      {8, {4 * M, 32 * M, 32 * M, 32 * M, 32 * M}, 1},                  // the small one first: one
      {5, {4 * M}, 5},                                                  // the last takes what is left
      {0, {4 * M}, 1},                                                  // none left: still one
      {1, {32 * M, 32 * M}, 1},                                         // fewer than the members
      {8, {32 * M, 32 * M}, 4},                                         // equal halves
      {9, {32 * M, 32 * M}, 5},                                         // a tie goes to the first
      {16, {64 * M, 16 * M, 16 * M}, 11},                               // by size: 10.7, 2.7, 2.7
  };
  for (const auto& c : cases)
    EXPECT_EQ(member_threads(c.free, c.sizes.data(), c.sizes.size()), c.expected)
        << c.free << " threads for " << c.sizes.size() << " members";
}

}  // namespace
}  // namespace scrimp
