// Long tier: the large corpus (from scripts/get-corpus; directory in
// SCRIMP_CORPUS, else ~/.cache/corpus). Every file up to 15 MB and one of
// 40-60 MB sort to the same BWT and primary index in both modes and with
// several thread counts; files up to 1 MB also against the reference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "base/threads.h"
#include "sort_support.h"

namespace scrimp::test {
namespace {

namespace fs = std::filesystem;

std::string corpus_dir() { return testing::large_corpus_dir(); }

void expect_consistent(const fs::path& file) {
  Bytes text = testing::file_bytes(file.string());
  const uint32_t all = processor_count();
  Bwt plain = run_sort(text, false, all).bwt;
  if (text.size() <= (1u << 20)) {
    EXPECT_EQ(plain, reference_bwt(text)) << file;
  }
  EXPECT_TRUE(inverts_to(plain, text)) << file;
  EXPECT_EQ(run_sort(text, true, all).bwt, plain) << file << " compact";
  EXPECT_EQ(run_sort(text, false, 3).bwt, plain) << file << " plain t=3";
  EXPECT_EQ(run_sort(text, true, 16).bwt, plain) << file << " compact t=16";
}

TEST(SortLong, CorpusUpTo15MB) {
  if (corpus_dir().empty()) GTEST_SKIP() << testing::kFetchLargeCorpus;
  for (auto& e : fs::directory_iterator(corpus_dir()))
    if (e.is_regular_file() && e.file_size() > 0 && e.file_size() <= 15u << 20 &&
        e.path().filename() != "MANIFEST.tsv")
      expect_consistent(e.path());
}

TEST(SortLong, OneFileOf40To60MB) {
  fs::path f = fs::path(corpus_dir()) / "cldr-main.tar";
  if (corpus_dir().empty() || !fs::exists(f))
    GTEST_SKIP() << "no cldr-main.tar: " << testing::kFetchLargeCorpus;
  expect_consistent(f);
}

// Megabyte runs of one byte inside real text, after it and filling most of
// the file: both modes, two thread counts, and the BWT inverts to the input.
// (Before runs were jumped, each of these took hours in compact mode.)
TEST(SortLong, MegabyteRunsBothModes) {
  const fs::path bible = fs::path(corpus_dir()) / "bible.txt";
  const fs::path dict = fs::path(corpus_dir()) / "gcide.dict";
  if (corpus_dir().empty() || !fs::exists(bible) || !fs::exists(dict))
    GTEST_SKIP() << "no bible.txt or gcide.dict: " << testing::kFetchLargeCorpus;
  const Bytes b = testing::file_bytes(bible.string()), g = testing::file_bytes(dict.string());
  auto piece = [](const Bytes& from, size_t at, size_t count) {
    return Bytes(from.begin() + at, from.begin() + at + count);
  };
  struct Case {
    const char* what;
    Bytes input;
  };
  const std::vector<Case> cases = {
      {"1 MB of zeros inside 4 MB of text",
       concat({piece(b, 0, 2000000), Bytes(1 << 20, 0), piece(b, 2000000, 2000000)})},
      {"1 MB of 0xFF inside 4 MB of text",
       concat({piece(b, 0, 2000000), Bytes(1 << 20, 0xFF), piece(b, 2000000, 2000000)})},
      {"8 MB of zeros inside 16 MB",
       concat({piece(g, 0, 4000000), Bytes(8 << 20, 0), piece(g, 4000000, 4000000)})},
      {"runs of several lengths and bytes",
       concat({piece(b, 0, 1000000), Bytes(100000, 0), piece(g, 0, 500000), Bytes(1000000, 0),
               Bytes(300000, ' '), piece(b, 1000000, 500000), Bytes(2000000, 0xFF), Bytes(1000001, 0),
               piece(g, 500000, 700000), Bytes(299999, 0)})},
      {"4 MB run, then a few bytes", concat({Bytes(4 << 20, 0), {'h', 'e', 'l', 'l', 'o', '\n'}})},
  };
  for (const Case& c : cases) {
    const Bwt plain = run_sort(c.input, false, 2).bwt;
    EXPECT_TRUE(inverts_to(plain, c.input)) << c.what;
    EXPECT_EQ(run_sort(c.input, true, 2).bwt, plain) << c.what << " compact";
    EXPECT_EQ(run_sort(c.input, true, 5).bwt, plain) << c.what << " compact t=5";
    EXPECT_EQ(run_sort(c.input, false, 3).bwt, plain) << c.what << " plain t=3";
  }
}

// Compact mode over ptt5's long zero runs, against plain mode.
TEST(SortLong, ZeroRunsCompact) {
  Bytes text = testing::fixture_bytes("corpus/canterbury/ptt5");
  EXPECT_EQ(run_sort(text, true, processor_count()).bwt, run_sort(text, false, processor_count()).bwt);
}

}  // namespace
}  // namespace scrimp::test
