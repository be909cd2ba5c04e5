// The multi-threaded paths of both pipelines on small inputs (sized for
// ThreadSanitizer, under which this test also runs): every thread count
// gives the bytes of the single-threaded run, in both storage modes, and
// the files decode with many threads. Repeated runs catch output that
// depends on timing.
#include <gtest/gtest.h>

#include "roundtrip_helpers.h"
#include "testing/fixture.h"

namespace scrimp::roundtrip {
namespace {

class Threads : public ::testing::TestWithParam<std::string> {};

TEST_P(Threads, EveryThreadCountGivesTheSameFile) {
  ScratchDir dir;
  std::string log = dir.file("log");
  std::string input = testing::fixture_path(GetParam());
  std::string original = testing::file_text(input);
  std::string reference;
  ASSERT_TRUE(compress(input, dir.file("reference"), {"-t1"}, log));
  reference = testing::file_text(dir.file("reference"));

  for (int repeat = 0; repeat < 3; ++repeat) {
    for (const char* threads : {"-t2", "-t3", "-t4", "-t8", "-t16"}) {
      for (const char* mode : {"-c1", "-c0"}) {
        std::string packed = dir.file("packed"), restored_path = dir.file("restored");
        ASSERT_TRUE(compress(input, packed, {mode, threads}, log)) << mode << threads;
        std::string produced, restored;
        produced = testing::file_text(packed);
        EXPECT_TRUE(produced == reference)
            << mode << " " << threads << ": " << hex_prefix_diff(produced, reference);
        ASSERT_TRUE(decompress(packed, restored_path, {mode, threads}, log)) << mode << threads;
        restored = testing::file_text(restored_path);
        EXPECT_TRUE(restored == original) << mode << " " << threads;
      }
    }
  }
  std::string text = testing::file_text(log);
  EXPECT_EQ(text.find("ThreadSanitizer"), std::string::npos) << text;
}

INSTANTIATE_TEST_SUITE_P(SmallFiles, Threads,
                         ::testing::Values("corpus/canterbury/grammar.lsp", "golden/inputs/lcg-300",
                                           "golden/inputs/counts-1-and-5"),
                         [](const auto& info) {
                           std::string name = info.param.substr(info.param.rfind('/') + 1);
                           for (char& ch : name)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return name;
                         });

}  // namespace
}  // namespace scrimp::roundtrip
