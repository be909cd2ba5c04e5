// The inverse BWT on strings that no compressor writes: for every string over
// a small alphabet and every primary row, invert_bwt either restores what a
// naive walk of the same rows gives (when that walk is one cycle through the
// primary row whose length d divides n, with symbols that match the counts)
// or reports the BWT as damaged. Both store forms.
#include <gtest/gtest.h>

#include <vector>

#include "store/occurrence_index.h"
#include "testing/reference_bwt.h"

namespace scrimp {
namespace {

using testing::build_index;
using testing::IndexedBwt;
using testing::install_rank_code;

// The rows of L in sorted order of (symbol, occurrence): row i of F is the
// occurrence i - start[c] of its symbol c, which sits at row next[i] in L.
// Returns the restored text, or nothing when the walk from primary is not
// a valid cycle.
bool naive_invert(const std::vector<uint8_t>& last, uint32_t primary, std::vector<uint8_t>& text) {
  uint32_t n = uint32_t(last.size());
  std::vector<uint32_t> first_rows[256];
  for (uint32_t i = 0; i < n; ++i) first_rows[last[i]].push_back(i);
  std::vector<uint32_t> next;
  std::vector<uint8_t> first;
  for (uint32_t c = 0; c < 256; ++c)
    for (uint32_t row : first_rows[c]) next.push_back(row), first.push_back(uint8_t(c));
  uint32_t d = 0;
  for (uint32_t row = primary;;) {
    row = next[row];
    ++d;
    if (row == primary) break;
    if (d > n) return false;  // cannot happen: next is a permutation
  }
  if (n % d != 0) return false;
  uint32_t seen[256] = {}, counts[256] = {};
  for (uint8_t c : last) ++counts[c];
  for (uint32_t k = 0, row = primary; k < d; ++k, row = next[row]) ++seen[first[row]];
  for (uint32_t c = 0; c < 256; ++c)
    if (seen[c] * (n / d) != counts[c]) return false;
  text.assign(1, last[primary]);
  for (uint32_t row = primary; text.size() < n; row = next[row]) text.push_back(first[row]);
  return true;
}

TEST(InvertBwtDamage, AgreesWithTheNaiveWalkOnEveryShortString) {
  uint64_t valid = 0, damaged = 0;
  for (uint32_t n = 1; n <= 7; ++n) {
    uint32_t total = 1;
    for (uint32_t k = 0; k < n; ++k) total *= 3;
    for (uint32_t code = 0; code < total; ++code) {
      std::vector<uint8_t> last(n);
      for (uint32_t k = 0, v = code; k < n; ++k, v /= 3) last[k] = uint8_t("abc"[v % 3]);
      for (bool compact : {false, true}) {
        if (compact) install_rank_code(last);
        IndexedBwt b;
        build_index(b, last, compact, n);
        for (uint32_t primary = 0; primary < n; ++primary) {
          std::vector<uint8_t> expected, out;
          bool ok = naive_invert(last, primary, expected);
          bool got = invert_bwt(b.index, primary, n, testing::append_to_vector, &out);
          ASSERT_EQ(got, ok) << std::string(last.begin(), last.end()) << " primary " << primary;
          if (ok) {
            ASSERT_EQ(out, expected) << std::string(last.begin(), last.end()) << " primary " << primary;
          }
          if (!compact) (ok ? valid : damaged) += 1;
        }
      }
    }
  }
  // Both verdicts occur often, so the comparison means something.
  EXPECT_GT(valid, 1000u);
  EXPECT_GT(damaged, 1000u);
}

}  // namespace
}  // namespace scrimp
