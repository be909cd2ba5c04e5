// Round trips on the bigger corpus that shared/bench/get-corpus builds:
// every file up to 15 MB, and one file of 40-60 MB. The corpus folder is
// taken from SCRIMP_CORPUS, else ~/.cache/corpus (the fetcher's default);
// without it the test is skipped.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "roundtrip_helpers.h"

namespace scrimp::roundtrip {
namespace {

std::string corpus_dir() {
  std::vector<std::string> candidates;
  if (const char* env = std::getenv("SCRIMP_CORPUS")) candidates.push_back(env);
  if (const char* home = std::getenv("HOME")) candidates.push_back(std::string(home) + "/.cache/corpus");
  for (const auto& c : candidates)
    if (std::filesystem::exists(c + "/MANIFEST.tsv")) return c;
  return "";
}

std::vector<std::string> corpus_files(uint64_t min_bytes, uint64_t max_bytes) {
  std::vector<std::string> files;
  std::string dir = corpus_dir();
  if (dir.empty()) return files;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    if (!entry.is_regular_file() || entry.path().filename() == "MANIFEST.tsv") continue;
    uint64_t size = entry.file_size();
    if (size >= min_bytes && size <= max_bytes) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

void check_round_trip(const std::string& input) {
  ScratchDir dir;
  std::string log = dir.file("log"), packed = dir.file("packed");
  ASSERT_TRUE(compress(input, packed, {"-t2"}, log)) << input;
  for (const char* mode : {"-c1", "-c0"}) {
    std::string restored = dir.file("restored");
    ASSERT_TRUE(decompress(packed, restored, {mode, "-t2"}, log)) << input;
    std::string command = "cmp -s '" + input + "' '" + restored + "'";
    EXPECT_EQ(std::system(command.c_str()), 0) << input << " " << mode;
  }
}

class CorpusUpTo15MB : public ::testing::TestWithParam<std::string> {};

TEST_P(CorpusUpTo15MB, RoundTrip) { check_round_trip(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Files, CorpusUpTo15MB,
                         ::testing::ValuesIn(corpus_files(1, 15'000'000)),
                         [](const auto& info) {
                           std::string name = std::filesystem::path(info.param).filename();
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

TEST(CorpusLarge, OneFileOf40To60MB) {
  // The smallest such file (gcide.dict, 39.95 MB, in the standard corpus).
  auto files = corpus_files(39'000'000, 60'000'000);
  if (files.empty()) GTEST_SKIP() << "no corpus file of 40-60 MB (run shared/bench/get-corpus)";
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return std::filesystem::file_size(a) < std::filesystem::file_size(b);
  });
  check_round_trip(files.front());
}

// A 20 MB tar holding the same 10 MB file twice (a backup with two copies)
// compresses and restores in both storage modes, in at most 5 times what a
// 20 MB real text of the same corpus takes in the same mode.
TEST(CorpusLarge, TarWithOneFileTwiceBothModes) {
  const std::string dir = corpus_dir();
  if (dir.empty()) GTEST_SKIP() << "no corpus (run shared/bench/get-corpus DIR)";
  ScratchDir scratch;
  const std::string tree = scratch.file("tree"), tar = scratch.file("twice.tar"), real = scratch.file("real");
  const std::string make = "mkdir -p '" + tree + "/a' '" + tree + "/b' && head -c 10000000 '" + dir +
                           "/linux-6.1-core.tar' > '" + tree + "/a/file' && cp '" + tree + "/a/file' '" + tree +
                           "/b/file' && tar -C '" + tree + "' -cf '" + tar + "' a b";
  ASSERT_EQ(std::system(make.c_str()), 0);
  // The real text: as long, from further on in the same tar.
  const std::string cut = "tail -c +30000001 '" + dir + "/linux-6.1-core.tar' | head -c " +
                          std::to_string(std::filesystem::file_size(tar)) + " > '" + real + "'";
  ASSERT_EQ(std::system(cut.c_str()), 0);
  auto seconds_for = [&](const std::string& input, const char* mode) {
    const std::string log = scratch.file("log"), packed = scratch.file("packed"), back = scratch.file("back");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(compress(input, packed, {mode, "-t2"}, log)) << input << " " << mode;
    EXPECT_TRUE(decompress(packed, back, {mode, "-t2"}, log)) << input << " " << mode;
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(std::system(("cmp -s '" + input + "' '" + back + "'").c_str()), 0) << input << " " << mode;
    return s;
  };
  for (const char* mode : {"-c1", "-c0"}) {
    const double twice = seconds_for(tar, mode), text = seconds_for(real, mode);
    EXPECT_LE(twice, 5 * text) << mode << ": " << twice << " s against " << text << " s";
  }
}

TEST(CorpusLarge, Present) {
  if (corpus_dir().empty()) GTEST_SKIP() << "no corpus (run shared/bench/get-corpus DIR)";
  SUCCEED();
}

}  // namespace
}  // namespace scrimp::roundtrip
