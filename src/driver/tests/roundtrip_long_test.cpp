// Round trips on the large corpus that scripts/get-corpus fetches:
// every file up to 15 MB, and one file of 40-60 MB. The corpus folder is
// taken from SCRIMP_CORPUS, else ~/.cache/corpus (the fetcher's default);
// without it the tests are skipped, saying what to fetch.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "roundtrip_helpers.h"
#include "testing/fixture.h"

namespace scrimp::roundtrip {
namespace {

std::string corpus_dir() { return testing::large_corpus_dir(); }

// The corpus files of a size range, largest last. Called inside the tests,
// never at registration.
std::vector<std::string> corpus_files(uint64_t min_bytes, uint64_t max_bytes) {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(corpus_dir())) {
    if (!entry.is_regular_file() || entry.path().filename() == "MANIFEST.tsv") continue;
    uint64_t size = entry.file_size();
    if (size >= min_bytes && size <= max_bytes) files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    return std::filesystem::file_size(a) < std::filesystem::file_size(b);
  });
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

TEST(CorpusLarge, EveryFileUpTo15MB) {
  if (corpus_dir().empty()) GTEST_SKIP() << testing::kFetchLargeCorpus;
  const std::vector<std::string> files = corpus_files(1, 15'000'000);
  ASSERT_FALSE(files.empty()) << "no file of up to 15 MB in " << corpus_dir();
  for (const std::string& file : files) {
    SCOPED_TRACE(file);
    check_round_trip(file);
  }
}

TEST(CorpusLarge, OneFileOf40To60MB) {
  // The smallest such file (gcide.dict, 39.95 MB, in the standard corpus).
  if (corpus_dir().empty()) GTEST_SKIP() << testing::kFetchLargeCorpus;
  auto files = corpus_files(39'000'000, 60'000'000);
  ASSERT_FALSE(files.empty()) << "no file of 40-60 MB in " << corpus_dir();
  check_round_trip(files.front());
}

// A 20 MB tar holding the same 10 MB file twice (a backup with two copies)
// compresses and restores in both storage modes, in at most 5 times what a
// 20 MB real text of the same corpus takes in the same mode.
TEST(CorpusLarge, TarWithOneFileTwiceBothModes) {
  const std::string dir = corpus_dir();
  if (dir.empty()) GTEST_SKIP() << testing::kFetchLargeCorpus;
  if (!std::filesystem::exists(dir + "/linux-6.1-core.tar"))
    throw testing::MissingFixture(dir + "/linux-6.1-core.tar");
  ScratchDir scratch;
  const std::string tree = scratch.file("tree"), tar = scratch.file("twice.tar"), real = scratch.file("real");
  const std::string make = "mkdir -p '" + tree + "/a' '" + tree + "/b' && head -c 10000000 '" + dir +
                           "/linux-6.1-core.tar' > '" + tree + "/a/file' && cp '" + tree + "/a/file' '" +
                           tree + "/b/file' && tar -C '" + tree + "' -cf '" + tar + "' a b";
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

}  // namespace
}  // namespace scrimp::roundtrip
