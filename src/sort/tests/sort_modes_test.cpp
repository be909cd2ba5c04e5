// Compact and plain mode, and 1, 2, 3, 4 and 16 threads, give the same BWT
// and primary index on the text files of the Canterbury corpus.
#include <gtest/gtest.h>

#include <filesystem>

#include "sort_support.h"

namespace scrimp::test {
namespace {

TEST(SortModes, CanterburyFilesEveryModeAndThreadCount) {
  namespace fs = std::filesystem;
  for (auto& e : fs::directory_iterator(shared_dir() + "/corpus/canterbury")) {
    if (!e.is_regular_file() || e.file_size() >= 200000) continue;
    Bytes text = read_file(e.path().string());
    Bwt expected = run_sort(text, false, 1).bwt;
    for (bool compact : {false, true})
      for (uint32_t t : {1u, 2u, 3u, 4u, 16u}) {
        if (!compact && t == 1) continue;
        EXPECT_EQ(run_sort(text, compact, t).bwt, expected) << e.path() << " compact=" << compact << " t=" << t;
      }
  }
}

// ptt5 holds zero runs of 10-36 KB: comparisons inside them jump over the
// runs in both modes.
TEST(SortModes, ZeroRunsBothModes) {
  Bytes text = read_file(shared_dir() + "/corpus/canterbury/ptt5");
  const Bwt expected = reference_bwt(text);
  EXPECT_EQ(run_sort(text, false, 4).bwt, expected);
  EXPECT_EQ(run_sort(text, true, 4).bwt, expected);
}

}  // namespace
}  // namespace scrimp::test
