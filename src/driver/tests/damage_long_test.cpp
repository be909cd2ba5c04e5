// The long damage sweep over compressed files of real inputs: every
// truncation of two small files, and thousands of single-bit flips, byte
// overwrites and appended bytes in two larger ones. Each case is decoded in a
// child process with a time limit. Figures are printed per file; none of the
// cases may crash, hang, trip a sanitizer, stop fatally or fail other than as
// a damaged input, and the unchanged files must restore. Then the cuts of 1
// to 16 bytes of the larger golden files and of many compressed prefixes.
#include <gtest/gtest.h>

#include <iostream>

#include "damage_helpers.h"
#include "driver/buffer_compress.h"
#include "driver/run_settings.h"
#include "roundtrip_helpers.h"
#include "testing/fixture.h"

namespace scrimp {
namespace {

using damage::Case;
using damage::Outcome;

struct SweepFile {
  const char* corpus;  // under corpus/canterbury
  bool every_truncation;
  size_t flips, overwrites, appends;
};

class LongSweep : public ::testing::TestWithParam<SweepFile> {};

TEST_P(LongSweep, NoFaults) {
  const SweepFile& f = GetParam();
  roundtrip::ScratchDir dir;
  std::string input = testing::fixture_path(std::string("corpus/canterbury/") + f.corpus);
  std::string original, packed;
  original = testing::file_text(input);
  ASSERT_TRUE(roundtrip::compress(input, dir.file("packed"), {"-t2"}, dir.file("log")));
  packed = testing::file_text(dir.file("packed"));

  std::vector<Case> cases(4, Case{"unchanged", packed});  // each mode, 1 and 2 threads
  if (f.every_truncation) {
    auto cut = damage::truncations(packed, 1);
    cases.insert(cases.end(), cut.begin(), cut.end());
  }
  for (auto& more :
       {damage::bit_flips(packed, f.flips, 11), damage::byte_overwrites(packed, f.overwrites, 12),
        damage::appended_bytes(packed, f.appends, 13)})
    cases.insert(cases.end(), more.begin(), more.end());
  damage::Tally t = damage::sweep(cases, original, 2, 120);

  std::cout << f.corpus << " (" << packed.size() << " bytes compressed): " << t.summary() << "\n";
  for (const auto& fault : t.faults) std::cout << "  " << fault << "\n";
  EXPECT_EQ(t.fault_count(), 0u);
  EXPECT_GE(t.of(Outcome::restored), 4u);
}

INSTANTIATE_TEST_SUITE_P(Corpus, LongSweep,
                         ::testing::Values(SweepFile{"xargs.1", true, 1000, 500, 200},
                                           SweepFile{"grammar.lsp", true, 500, 200, 100},
                                           SweepFile{"fields.c", false, 1200, 600, 200},
                                           SweepFile{"cp.html", false, 1500, 700, 300}),
                         [](const auto& info) {
                           std::string name = info.param.corpus;
                           for (char& c : name)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return name;
                         });

// The end cuts of the golden files of larger inputs (those of the smaller
// ones are in the default suite), with the same expectations: refused, or
// listed as valid files of another text.
TEST(LongCuts, GoldenFiles) {
  int files = 0;
  for (const testing::GoldenCase& c : testing::golden_cases()) {
    if (c.bytes <= damage::kSmallGoldenInput) continue;
    std::string name = c.name + ".sc";
    std::string text = testing::fixture_text(c.input);
    std::string packed = testing::fixture_text("golden/expected/" + name);
    damage::CutReport r = damage::sweep_end_cuts(name, packed, text, 16, false);
    std::cout << name << ": " << r.passed << " of " << r.cuts << " cuts decode with status 0\n";
    for (const std::string& u : r.unexpected) ADD_FAILURE() << u;
    ++files;
  }
  EXPECT_GE(files, 5);
}

// Cuts of compressed prefixes of corpus files, of many lengths: any cut
// that decodes with status 0 must be the valid file of the text it
// restores. Prints the share of such cuts.
TEST(LongCuts, CorpusPrefixes) {
  RunSettings settings;
  reset_permutation(settings);
  settings.threads = 2;
  uint64_t cuts = 0, passed = 0;
  for (const char* corpus : {"alice29.txt", "kennedy.xls", "ptt5", "sum", "fields.c"}) {
    std::string whole = testing::fixture_text(std::string("corpus/canterbury/") + corpus);
    for (size_t length = 1; length <= whole.size() && length <= 20000; length = length * 3 / 2 + 1) {
      std::string text = whole.substr(0, length), packed, error;
      ASSERT_TRUE(compress_buffer(reinterpret_cast<const uint8_t*>(text.data()), text.size(), settings,
                                  &packed, &error))
          << error;
      std::string name = std::string(corpus) + "[:" + std::to_string(length) + "]";
      damage::CutReport r = damage::sweep_end_cuts(name, packed, text, 16, true);
      cuts += r.cuts;
      passed += r.passed;
      for (const std::string& u : r.unexpected) ADD_FAILURE() << u;
    }
  }
  std::cout << "corpus prefixes: " << passed << " of " << cuts << " cuts decode with status 0 ("
            << (cuts ? 100.0 * double(passed) / double(cuts) : 0.0)
            << "%), each the valid file of another text\n";
}

}  // namespace
}  // namespace scrimp
