// Damaged and hostile compressed files: each check of the decoder rejects
// the damage it names (with its message, status 5, in both storage modes),
// valid files are never rejected, and a sweep of damaged forms of a real
// file ends without a crash, a hang, a sanitizer report or a fatal stop.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>

#include "damage_helpers.h"
#include "driver/buffer_compress.h"
#include "driver/buffer_decode.h"
#include "driver/file_layout.h"
#include "roundtrip_helpers.h"
#include "testing/fixture.h"
#include "testing/reference_bwt.h"

namespace scrimp {
namespace {

using damage::Case;
using damage::Outcome;

using testing::file_text;

BufferDecode decode(const std::string& file, bool compact, std::string* out = nullptr) {
  return decompress_buffer(reinterpret_cast<const uint8_t*>(file.data()), file.size(), compact ? 1 : 2,
                           compact, out);
}

// The text whose BWT is the reference rotation sort's, as a file.
std::string file_of_text(const std::string& text) {
  testing::ReferenceBwt b = testing::reference_bwt(std::vector<uint8_t>(text.begin(), text.end()));
  return damage::file_from_bwt(std::string(b.last.begin(), b.last.end()), b.primary);
}

// The crafted files are what the compressor writes: the same bytes as the
// golden file of a small input, and restored by the decoder.
TEST(CraftedFiles, MatchTheCompressor) {
  std::string text = testing::fixture_text("golden/inputs/short-text");
  std::string file = file_of_text(text);
  EXPECT_EQ(file, testing::fixture_text("golden/expected/short-text.sc"));
  std::string out;
  EXPECT_TRUE(decode(file, true, &out).ok);
  EXPECT_EQ(out, text);
  // L copies of one byte take a few bytes whatever L is.
  std::string zeros = damage::repeated_zero_file(100000);
  EXPECT_LT(zeros.size(), 20u);
  out.clear();
  BufferDecode r = decode(zeros, false, &out);
  EXPECT_TRUE(r.ok) << r.error;
  EXPECT_EQ(out, std::string(100000, '\0'));
}

// Each check, with a file that fails only it. Every case is decoded in both
// storage modes, which must agree, and nothing may be written before the
// damage is found (the transform check runs while writing).
TEST(DamagedFiles, EachCheckRejectsWhatItNames) {
  const std::string text = "The damaged file tells itself apart, mostly.";
  std::string valid = file_of_text(text);
  std::string xargs = testing::fixture_text("golden/expected/xargs.1.sc");
  std::string text128 = testing::fixture_text("golden/expected/text-128.sc");
  testing::ReferenceBwt reference = testing::reference_bwt(std::vector<uint8_t>(text.begin(), text.end()));
  const std::string valid_bwt(reference.last.begin(), reference.last.end());
  const uint32_t valid_primary = reference.primary;
  uint8_t header[kHeaderBufferBytes];
  const size_t header_bytes = size_t(encode_header_value(header_value(uint32_t(text.size()), 0), header));
  uint8_t incomplete[256] = {}, overfull[256] = {}, too_few[256] = {};
  incomplete[0] = 1, incomplete[1] = 2;                 // sum 3/4: lengths 1 and 2 share code 0
  overfull[0] = 1, overfull[1] = 1, overfull['r'] = 1;  // sum 3/2
  too_few[0] = 1, too_few[1] = 1;                       // complete, but no code for ranks 2..255
  // Counts F[0] = 6 for L = 5: the counts section allows values up to 7.
  std::string counts_above;
  {
    std::FILE* f = std::tmpfile();
    ByteStream out{&f};
    write_header_value(out, header_value(5, 0));
    RangeCoder rc;
    start_encoding(rc, out);
    encode_primary_index(rc, 0, 5);
    NumberCoder numbers;
    number_coder_reset(numbers);
    numbers.limit = 2;
    encode_number(rc, numbers, 6);
    flush(rc);
    std::rewind(f);
    for (int c; (c = std::fgetc(f)) != EOF;) counts_above.push_back(char(c));
    std::fclose(f);
  }
  const struct {
    const char* name;
    std::string file;
    const char* message;
  } cases[] = {
      {"header of 7 bytes", std::string("\xff\xff\xff\xff\xff\xff\x01", 7), "header is longer than 6 bytes"},
      {"header declares L = 2^31", std::string("\xc0\xfe\xfe\xfe\xfe\x0f", 6) + valid.substr(1),
       "length of 2^31 bytes or more"},
      {"header declares L = 2^32 (0 in 32 bits)",
       std::string("\xc0\xfe\xfe\xfe\xfe\x1f", 6) + valid.substr(1), "length of 2^31 bytes or more"},
      {"counts above L", counts_above, "symbol counts add up to more than"},
      {"incomplete rank code", damage::file_from_bwt("abracadabra", 2, 63, incomplete),
       "complete prefix code"},
      {"over-full rank code", damage::file_from_bwt("abracadabra", 2, 63, overfull), "complete prefix code"},
      {"a decoded rank without a code", damage::file_from_bwt("rdarcaaaabb", 2, 63, too_few), "has no code"},
      {"cut inside the header", xargs.substr(0, 2), "ends inside its header"},
      {"cut inside the body", xargs.substr(0, xargs.size() * 3 / 4), "ends before its coded stream"},
      {"header only", valid.substr(0, header_bytes), "ends before its coded stream"},
      // The last byte read as zero may change the last decisions, and so
      // the number of bytes read: the walk may be what tells.
      {"one byte short", valid.substr(0, valid.size() - 1), "is damaged"},
      {"one byte appended", valid + '\0', "bytes follow the end of its coded stream (1)"},
      {"last byte changed", valid.substr(0, valid.size() - 1) + char(valid.back() ^ 0x10),
       "its last byte is not the one that ends its coded stream"},
      {"a valid file twice", valid + valid, "bytes follow the end of its coded stream"},
      // A cut whose stream ends well, and decodes to a BWT whose ranks give
      // other code lengths than the file carries.
      {"text-128 cut by 9 bytes", text128.substr(0, text128.size() - 9), "rank-code lengths are not those"},
      {"a space code the rank code does not give", damage::file_from_bwt(valid_bwt, valid_primary, 63),
       "space code is not that of its decoded transform"},
      // A BWT whose inverse walk returns to the primary row after 2 of 3
      // steps, and one that returns after 1 step with the wrong symbols.
      {"walk returns after d steps, d not dividing L", damage::file_from_bwt("bab", 0), "does not invert"},
      {"walk returns early, symbols not the counts", damage::file_from_bwt("aab", 0), "does not invert"},
      // Found by the fuzz target: lengths with a Kraft sum below 1 whose
      // canonical codes overlap, so the two storage modes restored different
      // bytes.
      {"fuzz finding: incomplete code, modes disagreed",
       std::string(
           "\xca\x01\xbf\xff\xff\xff\xff\xff\xf8\x01\xff\xff\xff\xff\xff\xff\x96\xff\xff\xfe\xc6\x52\xb6\x85",
           24),
       "is damaged"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool compact : {true, false}) {
      std::string out;
      BufferDecode r = decode(c.file, compact, &out);
      EXPECT_FALSE(r.ok);
      EXPECT_TRUE(r.damaged);
      EXPECT_NE(r.error.find("<buffer> is damaged: "), std::string::npos) << r.error;
      EXPECT_NE(r.error.find(c.message), std::string::npos) << r.error;
      if (r.error.find("does not invert") == std::string::npos) {
        EXPECT_TRUE(out.empty());
      }
    }
  }
}

// The walk check must let every periodic text through (its walk returns to
// the primary row after d | L steps), whichever of the equal rows the
// compressor took as primary.
TEST(DamagedFiles, PeriodicTextsAreNotRejected) {
  const std::string texts[] = {std::string(5000, 'x'),
                               [] {
                                 std::string s;
                                 for (int i = 0; i < 700; ++i) s += "ab";
                                 return s;
                               }(),
                               [] {
                                 std::string s;
                                 for (int i = 0; i < 333; ++i) s += "abcab";
                                 return s;
                               }(),
                               "abababab",
                               "aaaaaaab",
                               "abcabcabcabc"};
  roundtrip::ScratchDir dir;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.substr(0, 12));
    roundtrip::write_file(dir.file("in"), text);
    ASSERT_TRUE(roundtrip::compress(dir.file("in"), dir.file("packed"), {"-t2"}, dir.file("log")));
    std::string packed = file_text(dir.file("packed"));
    for (bool compact : {true, false}) {
      std::string out;
      BufferDecode r = decode(packed, compact, &out);
      EXPECT_TRUE(r.ok) << r.error;
      EXPECT_EQ(out, text);
    }
    // Every primary row the reference sort could have chosen among equal
    // rotations also restores the text.
    testing::ReferenceBwt b = testing::reference_bwt(std::vector<uint8_t>(text.begin(), text.end()));
    std::string last(b.last.begin(), b.last.end());
    for (uint32_t p = 0; p < last.size() && p < 64; ++p) {
      std::string out;
      BufferDecode r = decode(damage::file_from_bwt(last, p), true, &out);
      if (r.ok) {
        EXPECT_EQ(out.size(), text.size()) << p;
      } else {
        EXPECT_NE(r.error.find("does not invert"), std::string::npos) << r.error;
      }
    }
  }
}

// Valid files are never rejected: the golden files (a compressor's output)
// restore in both modes, in this process, so each stream ends exactly 7
// bytes before the decoder's last read and nothing follows it.
TEST(DamagedFiles, GoldenFilesAreNotRejected) {
  int checked = 0;
  for (const testing::GoldenCase& c : testing::golden_cases()) {
    if (c.bytes > 160000) continue;  // the large ones are left to golden_test
    const std::string& name = c.name;
    std::string text = testing::fixture_text(c.input);
    std::string file = testing::fixture_text("golden/expected/" + name + ".sc");
    for (bool compact : {true, false}) {
      std::string out;
      BufferDecode r = decode(file, compact, &out);
      EXPECT_TRUE(r.ok) << name << ": " << r.error;
      EXPECT_TRUE(out == text) << name;
    }
    ++checked;
  }
  EXPECT_GE(checked, 13);
}

// A sweep over damaged forms of a real file (xargs.1): a subset of the long
// sweep. No case may crash, hang, fail otherwise or stop fatally; every
// truncation after the header is rejected.
TEST(DamageSweep, SmallFileSubset) {
  roundtrip::ScratchDir dir;
  std::string original = testing::fixture_text("corpus/canterbury/xargs.1");
  ASSERT_TRUE(roundtrip::compress(testing::fixture_path("corpus/canterbury/xargs.1"), dir.file("packed"),
                                  {"-t2"}, dir.file("log")));
  std::string packed = file_text(dir.file("packed"));

  std::vector<Case> cases{
      {"unchanged", packed}, {"unchanged", packed}, {"unchanged", packed}, {"unchanged", packed}};
  std::vector<Case> cut = damage::truncations(packed, 8);
  damage::Tally truncated = damage::sweep(cut, original, 2, 60);
  for (auto& more : {damage::bit_flips(packed, 120, 1), damage::byte_overwrites(packed, 60, 2),
                     damage::appended_bytes(packed, 40, 3)})
    cases.insert(cases.end(), more.begin(), more.end());
  damage::Tally other = damage::sweep(cases, original, 2, 60);

  std::cout << "truncations: " << truncated.summary() << "\nflips, overwrites, appends: " << other.summary()
            << "\n";
  for (const auto& f : other.faults) std::cout << "  " << f << "\n";
  EXPECT_EQ(truncated.fault_count() + other.fault_count(), 0u);
  EXPECT_EQ(truncated.of(Outcome::wrong_output) + truncated.of(Outcome::restored), 0u);
  EXPECT_EQ(truncated.of(Outcome::rejected) + truncated.of(Outcome::empty_file), cut.size());
  EXPECT_GE(other.of(Outcome::restored), 4u);  // the unchanged file, in both modes
  EXPECT_EQ(other.of(Outcome::empty_file), 0u);
}

// A compressed file whose end is cut, with the text it was made from.
struct CutFile {
  std::string name;
  std::string packed;
  std::string text;
};

// The golden files of inputs up to 12 KB (the larger ones are cut in the
// long tier, damage_long_test), and prefixes of corpus files compressed
// here: binary data and text, one of them shorter than a rank group.
std::vector<CutFile> small_cut_files() {
  std::vector<CutFile> files;
  for (const testing::GoldenCase& c : testing::golden_cases()) {
    if (c.bytes > damage::kSmallGoldenInput) continue;
    std::string name = c.name + ".sc";
    files.push_back({name, testing::fixture_text("golden/expected/" + name), testing::fixture_text(c.input)});
  }
  const struct {
    const char* corpus;
    size_t bytes;
  } prefixes[] = {{"alice29.txt", 3000}, {"kennedy.xls", 2500}, {"ptt5", 6000}, {"cp.html", 100}};
  RunSettings settings;
  reset_permutation(settings);
  settings.threads = 2;
  for (const auto& p : prefixes) {
    std::string text = testing::fixture_text(std::string("corpus/canterbury/") + p.corpus).substr(0, p.bytes);
    std::string packed, error;
    EXPECT_TRUE(compress_buffer(reinterpret_cast<const uint8_t*>(text.data()), text.size(), settings, &packed,
                                &error))
        << error;
    files.push_back({std::string(p.corpus) + "[:" + std::to_string(p.bytes) + "]", packed, text});
  }
  return files;
}

// Every cut of 1 to 16 bytes off the end, in both storage modes, is refused
// as damaged, except the cuts listed as valid files of another text (each
// checked: the text it restores compresses to exactly the cut file) and a
// cut of the whole file, the empty file, which restores an empty input.
// Every cut inside a header is refused too.
TEST(Truncations, CutsAreRefusedUnlessValidFilesOfAnotherText) {
  std::vector<CutFile> files = small_cut_files();
  EXPECT_GE(files.size(), 16u);
  for (const CutFile& f : files) {
    damage::CutReport r = damage::sweep_end_cuts(f.name, f.packed, f.text, 16, false);
    for (const std::string& line : r.unexpected) ADD_FAILURE() << line;
  }
  // The command line: the empty file restores an empty input, status 0; a
  // file cut inside its header is refused (its other outcomes are those of
  // DamagedFilesCli).
  roundtrip::ScratchDir dir;
  roundtrip::write_file(dir.file("empty"), "");
  EXPECT_EQ(roundtrip::run_scrimp({"d", dir.file("empty"), dir.file("out")}, dir.file("log")), 0);
  EXPECT_EQ(file_text(dir.file("out")), "");
  roundtrip::write_file(dir.file("cut"), testing::fixture_text("golden/expected/sum.sc").substr(0, 2));
  EXPECT_EQ(roundtrip::run_scrimp({"d", dir.file("cut"), dir.file("out")}, dir.file("log")), 5);
  EXPECT_NE(file_text(dir.file("log")).find("ends inside its header"), std::string::npos);
}

}  // namespace
}  // namespace scrimp

namespace scrimp {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The program: a damaged input ends with its message and status 5; the
// output this run created is removed, one that existed is left empty, a
// device is left alone. A valid file whose declared length does not fit in
// memory ends fatally ("out of mem", 255) with no clean-up.
TEST(DamagedFilesCli, StatusMessageAndOutput) {
  roundtrip::ScratchDir dir;
  std::string log = dir.file("log");
  std::string xargs = testing::fixture_text("golden/expected/xargs.1.sc");
  const struct {
    const char* name;
    std::string file;
  } inputs[] = {
      {"cut", xargs.substr(0, xargs.size() - 100)},
      {"cut inside the header", xargs.substr(0, 1)},
      // Rejected by the walk, after part of the output was written.
      {"walk", damage::file_from_bwt("bab", 0)},
  };
  for (const auto& in : inputs) {
    SCOPED_TRACE(in.name);
    roundtrip::write_file(dir.file("in"), in.file);
    std::remove(log.c_str());
    std::remove(dir.file("new").c_str());
    EXPECT_EQ(roundtrip::run_scrimp({"-t2", "d", dir.file("in"), dir.file("new")}, log), 5);
    EXPECT_NE(file_text(log).find("scrimp: " + dir.file("in") + " is damaged: "), std::string::npos)
        << file_text(log);
    struct stat st;
    EXPECT_NE(stat(dir.file("new").c_str(), &st), 0) << "the output this run created is removed";

    roundtrip::write_file(dir.file("old"), "something of the user's");
    EXPECT_EQ(roundtrip::run_scrimp({"-c0", "d", dir.file("in"), dir.file("old")}, log), 5);
    EXPECT_EQ(file_text(dir.file("old")), "something of the user's")
        << "an output that existed is kept as it was";

    EXPECT_EQ(roundtrip::run_scrimp({"d", dir.file("in"), "/dev/null"}, log), 5);
    ASSERT_EQ(stat("/dev/null", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
  }

  // 2^31 - 1 zero bytes in 13 bytes: valid, so allocated for, and too large
  // for the memory given to the run (the plain store takes L bytes).
  roundtrip::write_file(dir.file("huge"), damage::repeated_zero_file(0x7FFFFFFF));
  std::remove(log.c_str());
  std::string limit = kAddressSanitizer
                          ? "export ASAN_OPTIONS=allocator_may_return_null=1:max_allocation_size_mb=1500;"
                          : "ulimit -v 1500000;";
  EXPECT_EQ(roundtrip::run_scrimp({"-t1", "-c0", "d", dir.file("huge"), dir.file("out")}, log, limit), 255);
  EXPECT_NE(file_text(log).find("out of mem\n"), std::string::npos) << file_text(log);
  struct stat st;
  EXPECT_NE(stat(dir.file("out").c_str(), &st), 0) << "a fatal stop leaves no output";
}

}  // namespace
}  // namespace scrimp
