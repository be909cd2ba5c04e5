// The long damage sweep over compressed files of real inputs: every
// truncation of two small files, and thousands of single-bit flips, byte
// overwrites and appended bytes in two larger ones. Each case is decoded in a
// child process with a time limit. Figures are printed per file; none of the
// cases may crash, hang, trip a sanitizer, stop fatally or fail other than as
// a damaged input, and the unchanged files must restore.
#include <gtest/gtest.h>

#include <iostream>

#include "damage_helpers.h"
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
  for (auto& more : {damage::bit_flips(packed, f.flips, 11), damage::byte_overwrites(packed, f.overwrites, 12),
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

}  // namespace
}  // namespace scrimp
