// The read-back passes over a scratch file written by the fast model.
#include "scratch/read_back.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "entropy/bit_io.h"
#include "testing/fixture.h"

namespace scrimp {
namespace {

// The rank code the read-backs choose and write.
RankCode test_code;

using testing::file_bytes;

std::vector<uint8_t> corpus(const std::string& name) {
  return testing::fixture_bytes("corpus/canterbury/" + name);
}

// A scratch output file holding `symbols` coded as during the sort, with
// the model's symbol counts kept as the pipeline keeps them.
struct Scratch {
  std::string path;
  std::FILE* file = nullptr;
  ByteStream stream{&file};
  FastModel model;
  uint32_t symbol_counts[256];

  explicit Scratch(const std::vector<uint8_t>& symbols, const char* name)
      : path(::testing::TempDir() + "/read_back_" + name + "_" + std::to_string(getpid())) {
    file = std::fopen(path.c_str(), "wb");
    fast_model_reset(model);
    start_encoding(model.coder, stream);
    for (uint8_t c : symbols) {
      ++model.symbol_counts[c];
      fast_model_encode(model, c);
    }
    flush(model.coder);
    std::fclose(file);
    file = nullptr;
    std::memcpy(symbol_counts, model.symbol_counts, sizeof symbol_counts);
  }
  ~Scratch() {
    if (file) std::fclose(file);
    std::remove(path.c_str());
  }
  void reopen() {
    if (file) std::fclose(file);
    file = std::fopen(path.c_str(), "rb");
    ASSERT_NE(file, nullptr);
  }
};

// Decodes the n symbols of a compact BWT from the bit offset of group g on.
std::vector<uint8_t> decode_compact(const CompactBwt& bwt, uint64_t offset, uint32_t first, uint32_t n) {
  BitReader r;
  bit_reader_seek(r, bwt.data, bwt.end, offset);
  RankState s{};
  std::vector<uint8_t> out;
  for (uint32_t k = first; k < n; ++k) {
    if (k % kRankGroup == 0) rank_reset(s, test_code);
    out.push_back(symbol_of(s, decode_symbol(r, test_code.decode)));
  }
  return out;
}

void check_both_passes(const std::vector<uint8_t>& bwt, const char* name) {
  uint32_t n = static_cast<uint32_t>(bwt.size());
  Scratch scratch(bwt, name);

  // Pass 1 in plain mode stores the symbols; in compact mode it only counts.
  scratch.reopen();
  std::vector<uint8_t> plain(n + 1, 0xEE);
  uint32_t ranks[256];
  ASSERT_TRUE(read_back_pass1(scratch.model, scratch.stream, n, scratch.symbol_counts, test_code,
                              plain.data(), ranks));
  EXPECT_TRUE(std::equal(bwt.begin(), bwt.end(), plain.begin())) << name;
  EXPECT_EQ(plain[n], 0xEE);
  scratch.reopen();
  uint32_t compact_ranks[256];
  ASSERT_TRUE(read_back_pass1(scratch.model, scratch.stream, n, scratch.symbol_counts, test_code, nullptr,
                              compact_ranks));
  EXPECT_EQ(std::memcmp(ranks, compact_ranks, sizeof ranks), 0);

  RankCodeSize size = build_rank_code(test_code, ranks);
  CompactBwt store = allocate_compact_bwt(size.bytes);
  uint8_t* block = static_cast<uint8_t*>(store.allocation);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(store.data) % 16, 0u);
  EXPECT_GE(store.data - block, 16);
  EXPECT_LT(store.data - block, 32);
  EXPECT_EQ(store.end, block + size.bytes + 1024);
  std::memset(store.data, 0xEE, store.end - store.data);

  scratch.reopen();
  EXPECT_EQ(read_back_pass2(scratch.model, scratch.stream, n, test_code, store), size.bits) << name;
  // Exactly S bytes written; the padding of the last byte is zero.
  EXPECT_NE(store.data[size.bytes - 1], 0xEE);
  EXPECT_EQ(store.data[size.bytes], 0xEE) << name;
  if (size.bits % 8) {
    EXPECT_EQ(store.data[size.bytes - 1] & ((1u << (8 - size.bits % 8)) - 1), 0u);
  }

  // The store decodes to the BWT, from its start and from any group.
  EXPECT_EQ(decode_compact(store, 0, 0, n), bwt) << name;
  std::vector<uint64_t> group_offsets;
  {
    BitReader r;
    bit_reader_seek(r, store.data, store.end, 0);
    RankState s{};
    for (uint32_t k = 0; k < n; ++k) {
      if (k % kRankGroup == 0) {
        rank_reset(s, test_code);
        group_offsets.push_back(bit_position(r));
      }
      symbol_of(s, decode_symbol(r, test_code.decode));
    }
    EXPECT_EQ(bit_position(r), size.bits);
  }
  for (size_t g = 0; g < group_offsets.size(); g += 1 + group_offsets.size() / 6) {
    std::vector<uint8_t> tail(bwt.begin() + g * kRankGroup, bwt.end());
    EXPECT_EQ(decode_compact(store, group_offsets[g], uint32_t(g * kRankGroup), n), tail)
        << name << " group " << g;
  }
  release_compact_bwt(store);
}

TEST(ReadBack, RealFileInBothPasses) {
  check_both_passes(corpus("alice29.txt"), "alice");
  check_both_passes(corpus("kennedy.xls"), "kennedy");
}

TEST(ReadBack, EdgeStreams) {
  check_both_passes({7}, "one");
  check_both_passes(std::vector<uint8_t>(1000, 'a'), "repeated");  // every rank 0: 1 bit each
  std::vector<uint8_t> all;
  for (int rep = 0; rep < 3; ++rep)
    for (int c = 0; c < 256; ++c) all.push_back(uint8_t(255 - c));
  check_both_passes(all, "all");
}

TEST(ReadBack, RepeatedTopSymbolCodesOneBitEach) {
  std::vector<uint8_t> bwt(1000, 'a');
  Scratch scratch(bwt, "ones");
  scratch.reopen();
  uint32_t ranks[256];
  ASSERT_TRUE(
      read_back_pass1(scratch.model, scratch.stream, 1000, scratch.symbol_counts, test_code, nullptr, ranks));
  EXPECT_EQ(ranks[0], 1000u);
  RankCodeSize size = build_rank_code(test_code, ranks);
  EXPECT_EQ(size.bits, 1000u);
  EXPECT_EQ(size.bytes, 125u);
}

TEST(ReadBack, DamagedScratchIsReported) {
  std::vector<uint8_t> bwt = corpus("xargs.1");
  Scratch scratch(bwt, "damaged");
  // Cut the scratch file in half: the decoder runs into zeros.
  std::vector<uint8_t> coded = file_bytes(scratch.path);
  {
    std::FILE* f = std::fopen(scratch.path.c_str(), "wb");
    std::fwrite(coded.data(), 1, coded.size() / 2, f);
    std::fclose(f);
  }
  scratch.reopen();
  uint32_t ranks[256];
  EXPECT_FALSE(read_back_pass1(scratch.model, scratch.stream, uint32_t(bwt.size()), scratch.symbol_counts,
                               test_code, nullptr, ranks));
}

}  // namespace
}  // namespace scrimp
