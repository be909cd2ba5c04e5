#include "model/code_length_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "entropy/tables.h"
#include "testing/fixture.h"
#include "testing/reference_bwt.h"

namespace scrimp {
namespace {

struct Table {
  uint32_t counts[256] = {};
  uint8_t lengths[256] = {};
};

// Codes `before` one-half bits, the table, and `after` bits into one stream,
// decodes it again and checks that the bits around the table survive.
void round_trip(const Table& in, Table& out) {
  build_tables();
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  ByteStream stream{&file};
  RangeCoder coder;
  start_encoding(coder, stream);
  for (int k = 0; k < 9; ++k) encode_bit(coder, k & 1, kHalf);
  uint8_t lengths[256];
  std::memcpy(lengths, in.lengths, 256);
  code_length_table(coder, in.counts, lengths, TableDirection::encode);
  for (int k = 0; k < 40; ++k) encode_bit(coder, k % 3 == 0, 1000);
  flush(coder);
  std::rewind(file);
  start_decoding(coder, stream);
  for (int k = 0; k < 9; ++k) ASSERT_EQ(decode_bit(coder, kHalf), k & 1);
  std::memcpy(out.counts, in.counts, sizeof out.counts);
  std::memset(out.lengths, 0xEE, 256);
  code_length_table(coder, out.counts, out.lengths, TableDirection::decode);
  for (int k = 0; k < 40; ++k) ASSERT_EQ(decode_bit(coder, 1000), k % 3 == 0) << k;
  std::fclose(file);
}

// The lengths a decoder sees: skipped ranks (no symbol count, rank >= 2) are 0.
void expect_lengths(const Table& in, const Table& out, const std::string& name) {
  for (int r = 0; r < 256; ++r) {
    uint8_t want = (in.counts[r] == 0 && r >= 2) ? 0 : in.lengths[r];
    ASSERT_EQ(out.lengths[r], want) << name << " rank " << r;
  }
}

TEST(CodeLengthTable, RoundTripsRankCodesOfRealFiles) {
  for (const char* name : {"alice29.txt", "kennedy.xls", "ptt5", "sum", "grammar.lsp"}) {
    std::vector<uint8_t> text = testing::fixture_bytes(std::string("corpus/canterbury/") + name);
    ASSERT_FALSE(text.empty()) << name;
    testing::ReferenceBwt bwt = testing::reference_bwt(text);
    testing::install_rank_code(bwt.last);
    Table in, out;
    std::memcpy(in.counts, bwt.counts, sizeof in.counts);
    std::memcpy(in.lengths, testing::installed_rank_code().lengths, 256);
    round_trip(in, out);
    expect_lengths(in, out, name);
  }
}

TEST(CodeLengthTable, EdgeTables) {
  struct Case {
    const char* name;
    Table table;
  };
  std::vector<Case> cases;
  {
    // Two values x, y >= 2 fill ranks 0 and 1 only: ranks x and y have length 0
    // (value 0), and the absent values 0 and 1 are still sent.
    Case c{"two values", {}};
    c.table.counts['x'] = 700;
    c.table.counts['y'] = 300;
    c.table.lengths[0] = 1;
    c.table.lengths[1] = 1;
    cases.push_back(c);
  }
  {
    // Every length 0..31 at ranks 0, 1 and beyond.
    Case c{"every length", {}};
    for (int r = 0; r < 256; ++r) {
      c.table.counts[r] = r % 5 == 4 ? 0 : uint32_t(r * 37 + 1);
      c.table.lengths[r] = uint8_t((r * 7) % 32);
    }
    c.table.lengths[0] = 31;
    c.table.lengths[1] = 0;
    cases.push_back(c);
  }
  {
    // Counts of 2^24 and more: the order key wraps.
    Case c{"huge counts", {}};
    c.table.counts[3] = (1u << 24) + 5;
    c.table.counts[4] = 5;
    c.table.counts[200] = 0xFFFFFFFFu;
    c.table.lengths[0] = 2;
    c.table.lengths[1] = 2;
    c.table.lengths[3] = 2;
    c.table.lengths[4] = 2;
    c.table.lengths[200] = 0;
    cases.push_back(c);
  }
  for (Case& c : cases) {
    Table out;
    round_trip(c.table, out);
    expect_lengths(c.table, out, c.name);
  }
}

TEST(CodeLengthTable, OrderKeyWrapsAtTwoToThe24) {
  uint32_t counts[256] = {};
  counts[5] = (1u << 24) + 3;  // key 3 * 256 + 5 after wrapping
  counts[9] = 3;               // key 3 * 256 + 9
  counts[2] = 4;
  uint8_t order[256];
  length_table_order(counts, order);
  // Zero counts first (by rank), then 5 before 9 (equal modulo 2^24), then 2.
  std::vector<uint8_t> tail(order + 253, order + 256);
  EXPECT_EQ(tail, (std::vector<uint8_t>{5, 9, 2}));
  EXPECT_EQ(order[0], 0);
  EXPECT_EQ(order[1], 1);
}

// The order is that of the keys count * 256 + rank (mod 2^32) sorted, for
// counts with no zeros, all zeros, a few values, and wrapped keys that fall
// among those of the ranks without a count.
TEST(CodeLengthTable, OrderSortsTheKeys) {
  std::vector<std::vector<uint32_t>> cases(4, std::vector<uint32_t>(256, 0));
  for (uint32_t r = 0; r < 256; ++r) cases[0][r] = 1 + r * 7919 % 300;
  cases[2][7] = 1u << 24;  // key 7: between ranks 6 and 8
  cases[2][200] = 5;
  cases[2][3] = (1u << 25) + 1;
  for (uint32_t r = 0; r < 256; r += 5) cases[3][r] = r * 2654435761u % 1000 + (r % 3 ? 0 : 1u << 24);
  for (const std::vector<uint32_t>& counts : cases) {
    std::vector<uint32_t> keys;
    for (uint32_t r = 0; r < 256; ++r) keys.push_back(counts[r] * 256u + r);
    std::sort(keys.begin(), keys.end());
    uint8_t order[256];
    length_table_order(counts.data(), order);
    for (uint32_t k = 0; k < 256; ++k) ASSERT_EQ(order[k], uint8_t(keys[k])) << k;
  }
}

}  // namespace
}  // namespace scrimp
