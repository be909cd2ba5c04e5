// Round trips on the bigger corpus that shared/bench/get-corpus builds:
// every file up to 15 MB, and one file of 40-60 MB. The corpus folder is
// taken from SCRIMP_CORPUS, else ~/.cache/corpus (the fetcher's default);
// without it the test is skipped.
#include <gtest/gtest.h>

#include <sys/stat.h>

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

TEST(CorpusLarge, Present) {
  if (corpus_dir().empty()) GTEST_SKIP() << "no corpus (run shared/bench/get-corpus DIR)";
  SUCCEED();
}

}  // namespace
}  // namespace scrimp::roundtrip
