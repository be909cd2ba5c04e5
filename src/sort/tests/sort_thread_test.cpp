// Multi-threaded sorts on small inputs (run under ThreadSanitizer): the same
// BWT and primary index for every thread count and both storage modes.
#include <gtest/gtest.h>

#include "sort_support.h"

namespace scrimp::test {
namespace {

void expect_same_for_all_threads(const Bytes& text, uint32_t work, const char* what,
                                 int32_t cover_order = -1) {
  Bwt expected = reference_bwt(text);
  for (bool compact : {false, true})
    for (uint32_t t : {1u, 2u, 3u, 4u, 16u}) {
      SortRun run = run_sort(text, compact, t, work, 0, cover_order);
      EXPECT_EQ(run.bwt, expected) << what << " threads=" << t << " compact=" << compact;
    }
}

TEST(SortThreads, SmallTextsEveryThreadCount) {
  expect_same_for_all_threads(testing::fixture_bytes("corpus/canterbury/grammar.lsp"), 0, "grammar.lsp");
  expect_same_for_all_threads(random_bytes(25, 1, 3), 0, "n=25");
}

// More threads than ranges, batches refused from several workers at once,
// nested splits.
TEST(SortThreads, OverflowingGroupsEveryThreadCount) {
  Bytes text = testing::fixture_bytes("corpus/canterbury/xargs.1");
  Bytes more = testing::fixture_bytes("corpus/canterbury/fields.c");
  text.insert(text.end(), more.begin(), more.end());
  expect_same_for_all_threads(text, 1066, "xargs.1+fields.c");
}

// The ranked sample is built on all threads (prefix buckets, ties between
// sorted neighbours) and read by all of them.
TEST(SortThreads, RankedRepeatsEveryThreadCount) {
  const Bytes part = testing::fixture_bytes("corpus/canterbury/xargs.1");
  Bytes text = part;
  text.insert(text.end(), part.begin(), part.begin() + 3000);
  text.insert(text.end(), part.begin(), part.end());
  expect_same_for_all_threads(text, 0, "copies of xargs.1", 0);
}

TEST(SortThreads, PeriodicTextsEveryThreadCount) {
  Bytes word;
  for (int i = 0; i < 60; ++i) word.insert(word.end(), {'t', 'o', 'm', ' '});
  for (const Bytes& text : {Bytes(300, 'q'), word}) {
    Bwt first = run_sort(text, false, 1).bwt;
    EXPECT_TRUE(inverts_to(first, text));
    for (bool compact : {false, true})
      for (uint32_t t : {1u, 2u, 4u, 16u}) EXPECT_EQ(run_sort(text, compact, t).bwt, first) << t << compact;
  }
}

}  // namespace
}  // namespace scrimp::test
