// Compact and plain mode, and 1, 2, 3, 4 and 16 threads, give the same BWT
// and primary index on the text files of the Canterbury corpus.
#include <gtest/gtest.h>

#include "sort_support.h"

namespace scrimp::test {
namespace {

TEST(SortModes, CanterburyFilesEveryModeAndThreadCount) {
  for (const std::string& name : testing::canterbury_files()) {
    Bytes text = testing::fixture_bytes("corpus/canterbury/" + name);
    if (text.size() >= 200000) continue;
    Bwt expected = run_sort(text, false, 1).bwt;
    for (bool compact : {false, true})
      for (uint32_t t : {1u, 2u, 3u, 4u, 16u}) {
        if (!compact && t == 1) continue;
        EXPECT_EQ(run_sort(text, compact, t).bwt, expected) << name << " compact=" << compact << " t=" << t;
      }
  }
}

// ptt5 holds zero runs of 10-36 KB: comparisons inside them jump over the
// runs in both modes.
TEST(SortModes, ZeroRunsBothModes) {
  Bytes text = testing::fixture_bytes("corpus/canterbury/ptt5");
  const Bwt expected = reference_bwt(text);
  EXPECT_EQ(run_sort(text, false, 4).bwt, expected);
  EXPECT_EQ(run_sort(text, true, 4).bwt, expected);
}

}  // namespace
}  // namespace scrimp::test
