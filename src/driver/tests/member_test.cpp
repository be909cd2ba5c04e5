// Files of members: an input cut into slices, each a stream of its own, with
// an index of lengths and checksums. The member size is lowered here (the
// program takes 1 MiB and more) so that a real file makes several members.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "driver/buffer_compress.h"
#include "driver/buffer_decode.h"
#include "driver/member_layout.h"
#include "driver/run_settings.h"
#include "testing/fixture.h"

namespace scrimp {
namespace {

// Compresses buffers into member files and checks the layout, the bytes of single members and the
// restored text, then damages such files and checks the message. The helpers carry each test:
// settings go into compress, layout_of finds where the members lie in the result, and decompress
// restores it. A member size of 0 gives the bare stream that a member is compared with. At this
// size 100000 bytes make three members, of 40000, 40000 and 20000 bytes.
constexpr uint64_t kTestMemberSize = 40000;

std::string text() { return testing::fixture_text("corpus/canterbury/alice29.txt"); }  // 152 KB: 4 members

RunSettings settings_for(uint32_t threads, bool compact, uint64_t member_size) {
  RunSettings s;
  reset_permutation(s);
  s.threads = threads;
  s.compact = compact ? 1 : 0;
  s.member_size = member_size;
  return s;
}

// A failure here is recorded but does not end the test, because the fatal assertions of GoogleTest
// cannot be used in a function that returns a value. The caller then goes on with whatever is in
// the result.
std::string compress(const std::string& input, const RunSettings& settings) {
  std::string out, error;
  EXPECT_TRUE(
      compress_buffer(reinterpret_cast<const uint8_t*>(input.data()), input.size(), settings, &out, &error))
      << error;
  return out;
}

// The output is cleared first, so text left from an earlier call cannot pass for a restored one.
// With no permutation given, a null pointer is passed on.
BufferDecode decompress(const std::string& file, std::string* out, uint32_t threads = 2,
                        const uint8_t* permutation = nullptr) {
  out->clear();
  return decompress_buffer(reinterpret_cast<const uint8_t*>(file.data()), file.size(), threads, true, out,
                           nullptr, nullptr, nullptr, permutation);
}

// Serves the layout reader from a string in place of a file. A range that ends past the last byte
// is refused as a whole, with nothing copied.
bool read_string(void* context, uint64_t offset, size_t size, uint8_t* out) {
  const std::string& s = *static_cast<const std::string*>(context);
  if (offset + size > s.size()) return false;
  std::memcpy(out, s.data() + offset, size);
  return true;
}

MemberLayout layout_of(const std::string& file) {
  MemberLayout layout;
  bool read_failed = false;
  // The cast only fits the callback's untyped context; read_string turns it back into a const
  // string, so the file is not changed. A null result means a sound layout, and a failed read is
  // reported apart from damage.
  const char* damage = read_member_layout(read_string, const_cast<std::string*>(&file), file.size(), layout,
                                          &read_failed);
  EXPECT_EQ(damage, nullptr) << damage;
  EXPECT_FALSE(read_failed);
  return layout;
}

// The marker's bytes: the header value of L = 2^32 - 1, K = 63.
TEST(Members, MarkerBytes) {
  uint8_t marker[kMarkerBytes];
  member_marker(marker);
  const uint8_t expected[kMarkerBytes] = {0xBF, 0xFE, 0xFE, 0xFE, 0xFE, 0x06};
  EXPECT_EQ(std::memcmp(marker, expected, kMarkerBytes), 0);
  EXPECT_EQ(declared_symbol_count(marker, kMarkerBytes), 0xFFFFFFFFu);
}

TEST(Members, RoundTripAndEachMemberIsItsSliceAlone) {
  const std::string input = text();
  const std::string file = compress(input, settings_for(2, true, kTestMemberSize));
  const MemberLayout layout = layout_of(file);
  // The division rounds up, so a last slice shorter than the member size still counts as a member.
  ASSERT_EQ(layout.members.size(), (input.size() + kTestMemberSize - 1) / kTestMemberSize);
  for (size_t i = 0; i < layout.members.size(); ++i) {
    SCOPED_TRACE(i);
    const std::string slice = input.substr(i * kTestMemberSize, kTestMemberSize);
    EXPECT_EQ(layout.members[i].uncompressed, slice.size());
    EXPECT_EQ(layout.members[i].checksum, member_checksum(slice.data(), slice.size()));
    // The member must equal a single-threaded run over its slice alone, so nothing may carry over
    // from one member to the next.
    EXPECT_EQ(file.substr(layout.offsets[i], layout.members[i].compressed),
              compress(slice, settings_for(1, true, 0)));
  }
  std::string restored;
  BufferDecode d = decompress(file, &restored);
  ASSERT_TRUE(d.ok) << d.error;
  EXPECT_EQ(restored, input);
}

// Members whose streams are larger than a stream buffer (random bytes do
// not compress): each is read back whole from its scratch file.
TEST(Members, LargeMemberStreamsRoundTrip) {
  std::string input(300000, '\0');
  uint32_t state = 12345;
  // Takes the top byte of the state, since the low bits of such a generator repeat after short
  // periods. The fixed seed gives the same input on every run.
  for (char& c : input) c = char((state = state * 1664525u + 1013904223u) >> 24);
  const std::string file = compress(input, settings_for(2, true, 150000));
  EXPECT_GT(file.size(), input.size());
  const MemberLayout layout = layout_of(file);
  ASSERT_EQ(layout.members.size(), 2u);
  // The second member starts where the first one's stream ends, so this also fails if the first
  // length in the index is wrong.
  EXPECT_EQ(file.substr(layout.offsets[1], layout.members[1].compressed),
            compress(input.substr(150000), settings_for(1, true, 0)));
  std::string restored;
  ASSERT_TRUE(decompress(file, &restored).ok);
  EXPECT_EQ(restored, input);
}

TEST(Members, SameFileForEveryThreadCountAndMode) {
  // 90000 bytes make three members, the last of 10000, so four threads are more than there are
  // members.
  const std::string input = text().substr(0, 90000);
  const std::string reference = compress(input, settings_for(1, true, kTestMemberSize));
  for (uint32_t threads : {1u, 2u, 4u})
    for (bool compact : {true, false}) {
      SCOPED_TRACE(::testing::Message() << "-t" << threads << (compact ? " compact" : " plain"));
      EXPECT_EQ(compress(input, settings_for(threads, compact, kTestMemberSize)), reference);
      std::string restored;
      EXPECT_TRUE(decompress(reference, &restored, threads).ok);
      EXPECT_EQ(restored, input);
    }
}

// Every kind of damage to a member file ends the run as damage, naming the
// member where one is at fault, and restores nothing.
TEST(Members, DamageIsFoundAndNamed) {
  const std::string input = text().substr(0, 100000);
  const std::string file = compress(input, settings_for(2, true, kTestMemberSize));
  const MemberLayout layout = layout_of(file);
  ASSERT_EQ(layout.members.size(), 3u);
  // The index is found from the end of the file: the footer comes last, with the three entries
  // just before it.
  const size_t index_at = file.size() - kFooterBytes - 3 * kIndexEntryBytes;
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;  // a part of the message
  };
  // Works on a copy, so each case starts from the intact file and differs from it in a single bit.
  auto flipped = [&](size_t at) {
    std::string s = file;
    s[at] = char(s[at] ^ 0x10);
    return s;
  };
  // Messages count members from 1 while the layout counts from 0, so offsets[1] belongs to member
  // 2. The string must outlive the cases, which keep only a pointer to its characters.
  const std::string second_member = "member 2 of 3 (at offset " + std::to_string(layout.offsets[1]) + ")";
  // Damage within a stream must name the member, and damage to the index must be blamed on the
  // index, not on the member it describes. Cutting 10 bytes or appending 5 shifts what lies at the
  // end, where the footer is expected, so both are footer errors.
  const Case cases[] = {
      {"a byte inside the second member", flipped(layout.offsets[1] + layout.members[1].compressed / 2),
       second_member.c_str()},
      {"the last byte of the second member", flipped(layout.offsets[1] + layout.members[1].compressed - 1),
       second_member.c_str()},
      {"a checksum in the index", flipped(index_at + kIndexEntryBytes + 20), "index"},
      {"a length in the index", flipped(index_at + 1), "index"},
      {"the footer", flipped(file.size() - 20), "footer"},
      {"the version", flipped(kMarkerBytes), "version"},
      {"cut by 10 bytes", file.substr(0, file.size() - 10), "footer"},
      {"cut to its prefix", file.substr(0, kPrefixBytes + 3), "cut short"},
      {"5 bytes appended", file + "abcde", "footer"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string restored;
    BufferDecode d = decompress(c.bytes, &restored);
    EXPECT_FALSE(d.ok);
    EXPECT_TRUE(d.damaged) << d.error;
    EXPECT_NE(d.error.find(c.message), std::string::npos) << d.error;
  }
}

TEST(Members, WrongPermutationIsDamage) {
  const std::string input = text().substr(0, 60000);
  RunSettings s = settings_for(2, true, kTestMemberSize);
  // Both tables must be set together, each undoing the other: byte 65 maps to 190, and the inverse
  // maps 190 back to 65.
  for (uint32_t b = 0; b < 256; ++b)
    s.permutation[b] = uint8_t(255 - b), s.inverse_permutation[255 - b] = uint8_t(b);
  const std::string file = compress(input, s);
  std::string restored;
  BufferDecode right = decompress(file, &restored, 2, s.permutation);
  ASSERT_TRUE(right.ok) << right.error;
  EXPECT_EQ(restored, input);
  // Without the permutation the file is intact but cannot be restored, so the message has to
  // mention the option as well as report damage.
  BufferDecode wrong = decompress(file, &restored);  // no -p
  EXPECT_TRUE(wrong.damaged);
  EXPECT_NE(wrong.error.find("-p"), std::string::npos) << wrong.error;
}

}  // namespace
}  // namespace scrimp
