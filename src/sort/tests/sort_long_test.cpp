// Long tier: the benchmark corpus (from get-corpus; directory in
// SCRIMP_CORPUS, else /work/corpus-cache or ~/.cache/corpus). Every file up to 15 MB and one of
// 40-60 MB sort to the same BWT and primary index in both modes and with
// several thread counts; files up to 1 MB also against the reference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "coding/threads.h"
#include "sort_support.h"

namespace scrimp::test {
namespace {

namespace fs = std::filesystem;

// The same places the long round trips look: SCRIMP_CORPUS, then
// /work/corpus-cache, then ~/.cache/corpus.
std::string corpus_dir() {
  if (const char* d = std::getenv("SCRIMP_CORPUS")) return d;
  if (fs::exists("/work/corpus-cache/MANIFEST.tsv")) return "/work/corpus-cache";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.cache/corpus";
}

void expect_consistent(const fs::path& file) {
  Bytes text = read_file(file.string());
  const uint32_t all = processor_count();
  Bwt plain = run_sort(text, false, all).bwt;
  if (text.size() <= (1u << 20)) EXPECT_EQ(plain, reference_bwt(text)) << file;
  EXPECT_TRUE(inverts_to(plain, text)) << file;
  EXPECT_EQ(run_sort(text, true, all).bwt, plain) << file << " compact";
  EXPECT_EQ(run_sort(text, false, 3).bwt, plain) << file << " plain t=3";
  EXPECT_EQ(run_sort(text, true, 16).bwt, plain) << file << " compact t=16";
}

TEST(SortLong, CorpusUpTo15MB) {
  if (!fs::is_directory(corpus_dir())) GTEST_SKIP() << "no corpus at " << corpus_dir();
  for (auto& e : fs::directory_iterator(corpus_dir()))
    if (e.is_regular_file() && e.file_size() > 0 && e.file_size() <= 15u << 20 &&
        e.path().filename() != "MANIFEST.tsv")
      expect_consistent(e.path());
}

TEST(SortLong, OneFileOf40To60MB) {
  fs::path f = fs::path(corpus_dir()) / "cldr-main.tar";
  if (!fs::exists(f)) GTEST_SKIP() << "no " << f;
  expect_consistent(f);
}

// Compact mode over ptt5's long zero runs (about a minute).
TEST(SortLong, ZeroRunsCompact) {
  Bytes text = read_file(shared_dir() + "/corpus/canterbury/ptt5");
  EXPECT_EQ(run_sort(text, true, processor_count()).bwt, run_sort(text, false, processor_count()).bwt);
}

}  // namespace
}  // namespace scrimp::test
