// The multi-threaded paths of both pipelines on small inputs (sized for
// ThreadSanitizer, under which this test also runs): every thread count
// gives the bytes of the single-threaded run, in both storage modes, and
// the files decode with many threads. Repeated runs catch output that
// depends on timing.
#include <gtest/gtest.h>

#include "roundtrip_helpers.h"

namespace scrimp::roundtrip {
namespace {

class Threads : public ::testing::TestWithParam<std::string> {};

TEST_P(Threads, EveryThreadCountGivesTheSameFile) {
  ScratchDir dir;
  std::string log = dir.file("log");
  std::string input = shared_path(GetParam());
  std::string original;
  ASSERT_TRUE(read_file(input, original));
  std::string reference;
  ASSERT_TRUE(compress(input, dir.file("reference"), {"-t1"}, log));
  ASSERT_TRUE(read_file(dir.file("reference"), reference));

  for (int repeat = 0; repeat < 3; ++repeat) {
    for (const char* threads : {"-t2", "-t3", "-t4", "-t16"}) {
      for (const char* mode : {"-c1", "-c0"}) {
        std::string packed = dir.file("packed"), restored_path = dir.file("restored");
        ASSERT_TRUE(compress(input, packed, {mode, threads}, log)) << mode << threads;
        std::string produced, restored;
        ASSERT_TRUE(read_file(packed, produced));
        EXPECT_TRUE(produced == reference)
            << mode << " " << threads << ": " << hex_prefix_diff(produced, reference);
        ASSERT_TRUE(decompress(packed, restored_path, {mode, threads}, log)) << mode << threads;
        ASSERT_TRUE(read_file(restored_path, restored));
        EXPECT_TRUE(restored == original) << mode << " " << threads;
      }
    }
  }
  std::string text;
  read_file(log, text);
  EXPECT_EQ(text.find("ThreadSanitizer"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(SmallFiles, Threads,
                         ::testing::Values("corpus/canterbury/grammar.lsp",
                                           "golden/inputs/lcg-300",
                                           "golden/inputs/counts-1-and-5"),
                         [](const auto& info) {
                           std::string name = info.param.substr(info.param.rfind('/') + 1);
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace scrimp::roundtrip
