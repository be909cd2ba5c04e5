// Members in flight at the same time: the file never depends on -t or on how
// many members the memory bound lets run at once, and a damaged member found
// while others are in flight ends the run as damage.
// Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <string>

#include "driver/buffer_compress.h"
#include "driver/buffer_decode.h"
#include "driver/member_memory.h"
#include "driver/run_settings.h"
#include "testing/fixture.h"

namespace scrimp {
namespace {

// Compresses the same text under many thread counts and memory budgets and requires the same bytes
// each time, then restores it, once with a damaged member. The small size turns 60000 bytes into
// eight members, seven full ones and one of 4000, enough to have several running together. A
// RunState passed to compress brings back how many were allowed and how many actually ran at once.
constexpr uint64_t kMemberSize = 8000;

// A budget of 0 sets no memory bound, and the state may be left null when the counters are not
// needed.
std::string compress(const std::string& input, uint32_t threads, bool compact, uint64_t memory_budget = 0,
                     RunState* state = nullptr) {
  RunSettings s;
  reset_permutation(s);
  s.threads = threads;
  s.compact = compact ? 1 : 0;
  s.member_size = kMemberSize;
  s.memory_budget = memory_budget;
  std::string out, error;
  EXPECT_TRUE(
      compress_buffer(reinterpret_cast<const uint8_t*>(input.data()), input.size(), s, &out, &error, state))
      << error;
  return out;
}

TEST(MemberThreads, SameFileForEveryThreadCount) {
  const std::string input =
      testing::fixture_text("corpus/canterbury/alice29.txt").substr(0, 60000);  // 8 members
  const std::string reference = compress(input, 1, true);
  // From 9 threads on there are more threads than members. Even counts use compact storage and odd
  // ones plain, so the reference also has to match across storage modes.
  for (uint32_t threads = 2; threads <= 16; ++threads) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(compress(input, threads, threads % 2 == 0), reference);
    if (threads != 2 && threads != 3 && threads != 5 && threads != 8 && threads != 16) continue;
    std::string restored;
    BufferDecode d = decompress_buffer(reinterpret_cast<const uint8_t*>(reference.data()), reference.size(),
                                       threads, threads % 2 != 0, &restored);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(restored, input);
  }
}

TEST(MemberThreads, MembersInFlightWithinTheMemoryBound) {
  const std::string input = testing::fixture_text("corpus/canterbury/alice29.txt").substr(0, 60000);
  const std::string reference = compress(input, 1, true);
  // The estimate must be for compact storage, as used by the runs below; plain storage takes more,
  // and the budgets would then admit other numbers.
  const uint64_t one = member_memory(kMemberSize, true);
  // Two and a half members' worth of memory admits two, as the half buys nothing. With 2^40 bytes
  // the eight threads and eight members are the bound.
  const struct {
    uint64_t budget;
    uint32_t in_flight;
  } cases[] = {{one, 1}, {2 * one + one / 2, 2}, {uint64_t(1) << 40, 8}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in_flight);
    RunState state;
    EXPECT_EQ(compress(input, 8, true, c.budget, &state), reference);
    // The number allowed is fixed by the budget and can be checked exactly. The peak reached
    // depends on scheduling, so it is only held between one and that number.
    EXPECT_EQ(state.progress.members_in_flight.load(), c.in_flight);
    EXPECT_GE(state.progress.most_in_flight.load(), 1u);
    EXPECT_LE(state.progress.most_in_flight.load(), c.in_flight);
  }
}

TEST(MemberThreads, DamagedMemberAmongOthersInFlight) {
  const std::string input = testing::fixture_text("corpus/canterbury/alice29.txt").substr(0, 60000);
  std::string file = compress(input, 4, true);
  file[file.size() / 2] ^= 0x08;  // inside a member in the middle
  std::string restored;
  BufferDecode d = decompress_buffer(reinterpret_cast<const uint8_t*>(file.data()), file.size(), 8, true,
                                     &restored);
  EXPECT_FALSE(d.ok);
  EXPECT_TRUE(d.damaged) << d.error;
  // No member number is checked, since which one holds the middle byte depends on the compressed
  // lengths.
  EXPECT_NE(d.error.find("member "), std::string::npos) << d.error;
}

}  // namespace
}  // namespace scrimp
