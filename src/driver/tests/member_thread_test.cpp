// Members in flight at the same time: the file never depends on -t, and a
// damaged member found while others are in flight ends the run as damage.
// Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <string>

#include "driver/buffer_compress.h"
#include "driver/buffer_decode.h"
#include "driver/run_settings.h"
#include "testing/fixture.h"

namespace scrimp {
namespace {

std::string compress(const std::string& input, uint32_t threads, bool compact) {
  RunSettings s;
  reset_permutation(s);
  s.threads = threads;
  s.compact = compact ? 1 : 0;
  s.member_size = 8000;
  std::string out, error;
  EXPECT_TRUE(compress_buffer(reinterpret_cast<const uint8_t*>(input.data()), input.size(), s, &out, &error))
      << error;
  return out;
}

TEST(MemberThreads, SameFileForEveryThreadCount) {
  const std::string input =
      testing::fixture_text("corpus/canterbury/alice29.txt").substr(0, 60000);  // 8 members
  const std::string reference = compress(input, 1, true);
  for (uint32_t threads : {2u, 3u, 5u, 8u, 16u}) {
    SCOPED_TRACE(threads);
    EXPECT_EQ(compress(input, threads, threads % 2 == 0), reference);
    std::string restored;
    BufferDecode d = decompress_buffer(reinterpret_cast<const uint8_t*>(reference.data()), reference.size(),
                                       threads, threads % 2 != 0, &restored);
    ASSERT_TRUE(d.ok) << d.error;
    EXPECT_EQ(restored, input);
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
  EXPECT_NE(d.error.find("member "), std::string::npos) << d.error;
}

}  // namespace
}  // namespace scrimp
