// Members in flight within the threads and the memory budget.
#include "driver/member_memory.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace scrimp
