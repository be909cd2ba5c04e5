// Whole-program round trips: scrimp e then scrimp d restores every file,
// the compressed bytes do not depend on the thread count or the storage
// mode, a file written in either mode decompresses in either mode, and a
// failed write never ends as a success.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "roundtrip_helpers.h"
#include "testing/fixture.h"

namespace scrimp::roundtrip {
namespace {

// Compresses `input` with `options`, decompresses with each of
// `decode_options`, and checks every restored file against the input.
// Returns the compressed bytes.
std::string round_trip(const std::string& input, const std::vector<std::string>& options,
                       const std::vector<std::vector<std::string>>& decode_options, const ScratchDir& dir) {
  std::string log = dir.file("log");
  std::string packed = dir.file("packed");
  std::string original, compressed;
  original = testing::file_text(input);
  EXPECT_TRUE(compress(input, packed, options, log)) << input;
  compressed = testing::file_text(packed);
  for (const auto& d : decode_options) {
    std::string restored_path = dir.file("restored");
    EXPECT_TRUE(decompress(packed, restored_path, d, log)) << input;
    std::string restored = testing::file_text(restored_path);
    EXPECT_TRUE(restored == original) << input << ": " << hex_prefix_diff(restored, original);
  }
  return compressed;
}

// ---- the shared corpus: every file, compact compression, decoded both ways

class Corpus : public ::testing::TestWithParam<std::string> {};

TEST_P(Corpus, RoundTrip) {
  ScratchDir dir;
  std::string input = corpus_file(GetParam(), dir);
  // corpus_file returns an empty path when an .xz file could not be unpacked.
  ASSERT_FALSE(input.empty());
  round_trip(input, {"-t2"}, {{"-t2"}, {"-c0", "-t2"}}, dir);
}

// Every corpus file without a golden file: those with one are compressed
// and restored in both modes by the golden test already.
std::vector<std::string> corpus_files() {
  std::set<std::string> golden;
  for (const testing::GoldenCase& c : testing::golden_cases()) golden.insert(c.input);
  std::vector<std::string> files;
  for (const std::string& file : testing::corpus_fixtures())
    if (!golden.count(file)) files.push_back(file);
  return files;
}

std::string test_name(const std::string& s) {
  std::string name = std::filesystem::path(s).filename();
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Files, Corpus, ::testing::ValuesIn(corpus_files()),
                         [](const auto& info) { return test_name(info.param); });

// ---- edge inputs: both modes give the same bytes and decode each other's

struct EdgeInput {
  // Becomes the suffix of the test's name, so it must be unique and hold only letters, digits and
  // underscores.
  const char* name;
  // A std::string, since several inputs contain zero bytes; a plain literal would be cut at the
  // first one.
  std::string bytes;
};

std::string repeat(const std::string& unit, size_t times) {
  std::string s;
  for (size_t i = 0; i < times; ++i) s += unit;
  return s;
}

std::vector<EdgeInput> edge_inputs() {
  // The fixed seed and the generator's standardized sequence give the same noise in each run, so a
  // failure can be repeated.
  std::mt19937 random(12345);
  std::string noise(50000, '\0');
  for (char& ch : noise) ch = static_cast<char>(random() & 255);
  std::string all256;
  for (int v = 0; v < 256; ++v) all256 += static_cast<char>(v);
  // Lengths run from 0 to 70000 bytes. The name counts_1_and_5 refers to one 'a' and five 'b';
  // periodic_text is 5 * 700 = 3500 bytes, and the last entry is 300 groups of 37 zero bytes and a
  // one, 11400 bytes.
  return {
      {"empty", ""},
      {"one_byte", "x"},
      {"two_bytes", "ab"},
      {"two_equal_bytes", "zz"},
      {"all_equal_short", std::string(100, 'a')},
      {"all_equal_long", std::string(70000, '\xff')},
      {"counts_1_and_5", "bbabbb"},
      {"all_256_values", all256},
      {"all_256_values_twice_reversed", all256 + std::string(all256.rbegin(), all256.rend())},
      {"random_bytes", noise},
      {"text_below_15", "hello, world"},
      {"text_below_128", "The quick brown fox jumps over the lazy dog; "
                         "pack my box with five dozen liquor jugs."},
      {"periodic_text", repeat("abcab", 700)},
      {"zero_bytes_and_ones", repeat(std::string(37, '\0') + "\x01", 300)},
  };
}

class Edge : public ::testing::TestWithParam<EdgeInput> {};

TEST_P(Edge, BothModesSameBytesAndCrossDecode) {
  ScratchDir dir;
  std::string input = dir.file("input");
  write_file(input, GetParam().bytes);
  std::vector<std::vector<std::string>> decoders{{"-c1", "-t1"}, {"-c0", "-t3"}};
  std::string compact = round_trip(input, {"-c1", "-t1"}, decoders, dir);
  std::string plain = round_trip(input, {"-c0", "-t4"}, decoders, dir);
  EXPECT_TRUE(compact == plain) << hex_prefix_diff(compact, plain);
  if (GetParam().bytes.empty()) {
    EXPECT_TRUE(compact.empty());
  }
}

INSTANTIATE_TEST_SUITE_P(Inputs, Edge, ::testing::ValuesIn(edge_inputs()),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- thread counts and storage modes on the text files below 200 KB

class Options : public ::testing::TestWithParam<std::string> {};

TEST_P(Options, SameBytesForEveryThreadCountAndMode) {
  ScratchDir dir;
  std::string input = testing::fixture_path(GetParam());
  std::string log = dir.file("log");
  std::string reference;
  {
    std::string out = dir.file("reference");
    ASSERT_TRUE(compress(input, out, {"-t1"}, log));
    reference = testing::file_text(out);
  }
  const std::vector<std::vector<std::string>> variants{
      {"-t2"}, {"-t3"}, {"-t4"}, {"-t16"}, {"-c0", "-t1"}, {"-c0", "-t3"}, {"-c0", "-t16"}};
  for (const auto& options : variants) {
    std::string out = dir.file("variant");
    ASSERT_TRUE(compress(input, out, options, log));
    std::string produced = testing::file_text(out);
    EXPECT_TRUE(produced == reference)
        << options.back() << " " << options.front() << ": " << hex_prefix_diff(produced, reference);
  }
  // A plain-mode file decodes in compact mode with many threads, and the
  // other way round.
  round_trip(input, {"-c0", "-t2"}, {{"-c1", "-t16"}, {"-c0", "-t1"}}, dir);
}

INSTANTIATE_TEST_SUITE_P(TextFiles, Options,
                         ::testing::Values("corpus/canterbury/alice29.txt", "corpus/canterbury/asyoulik.txt",
                                           "corpus/canterbury/cp.html", "corpus/canterbury/fields.c",
                                           "corpus/canterbury/grammar.lsp", "corpus/canterbury/xargs.1"),
                         [](const auto& info) { return test_name(info.param); });

// ---- alphabet permutation

TEST(Permutation, RoundTripsAndWithoutItYieldsPermutedBytes) {
  ScratchDir dir;
  std::string log = dir.file("log");
  std::string permutation(256, '\0');
  for (int b = 0; b < 256; ++b) permutation[b] = static_cast<char>((b * 167 + 13) & 255);
  std::string table = dir.file("perm");
  write_file(table, permutation);
  std::string input = testing::fixture_path("corpus/canterbury/grammar.lsp");
  std::string original = testing::file_text(input);

  for (const char* mode : {"-c1", "-c0"}) {
    std::string packed = dir.file("packed");
    ASSERT_TRUE(compress(input, packed, {mode, "-p" + table}, log));
    std::string restored, permuted;
    ASSERT_TRUE(decompress(packed, dir.file("restored"), {"-p" + table}, log));
    restored = testing::file_text(dir.file("restored"));
    EXPECT_TRUE(restored == original) << mode;
    ASSERT_TRUE(decompress(packed, dir.file("permuted"), {}, log));
    permuted = testing::file_text(dir.file("permuted"));
    std::string expected = original;
    for (char& ch : expected) ch = permutation[static_cast<unsigned char>(ch)];
    EXPECT_TRUE(permuted == expected) << mode;
  }
}

// ---- write failures never end as a success

bool exists(const std::string& path) {
  // stat succeeds for a file of any type, so this also works for the device checked in the last
  // test.
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

TEST(WriteFailure, FullFileSizeLimitDuringCompression) {
  ScratchDir dir;
  std::string log = dir.file("log");
  std::string input = testing::fixture_path("corpus/canterbury/alice29.txt");
  // Limits in 512-byte blocks: during the scratch stream, and just below the
  // final size.
  for (int blocks : {8, 60}) {
    std::string out = dir.file("out.sc");
    int status = run_scrimp({"e", "-t2", input, out}, log,
                            "ulimit -f " + std::to_string(blocks) + "; trap '' XFSZ;");
    EXPECT_NE(status, 0) << blocks;
    EXPECT_FALSE(exists(out)) << "a failed output is left behind (" << blocks << " blocks)";
  }
  std::string text = testing::file_text(log);
  EXPECT_NE(text.find("write"), std::string::npos) << text;
}

TEST(WriteFailure, DeviceFullDuringDecompression) {
  ScratchDir dir;
  std::string log = dir.file("log");
  std::string input = testing::fixture_path("corpus/canterbury/fields.c");
  std::string packed = dir.file("packed");
  ASSERT_TRUE(compress(input, packed, {}, log));
  for (const char* mode : {"-c1", "-c0"}) {
    int status = run_scrimp({"d", mode, packed, "/dev/full"}, log);
    EXPECT_NE(status, 0) << mode;
  }
  EXPECT_TRUE(exists("/dev/full"));
}

}  // namespace
}  // namespace scrimp::roundtrip
