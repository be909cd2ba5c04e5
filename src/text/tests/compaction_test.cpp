// Input compaction and the plain loader: blocks decode from their starts to
// the input, the length rules, and read faults reported instead of coded.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "base/memory.h"
#include "testing/fixture.h"
#include "text/compact_reader.h"
#include "text/compaction.h"

namespace scrimp {
namespace {

using Bytes = std::vector<uint8_t>;

struct Identity {
  uint8_t map[256];
  Identity() {
    for (int i = 0; i < 256; ++i) map[i] = uint8_t(i);
  }
};

std::FILE* file_with(const Bytes& data) {
  std::FILE* f = std::tmpfile();
  std::fwrite(data.data(), 1, data.size(), f);
  std::fflush(f);
  return f;
}

Bytes alice(size_t n) {
  Bytes b = testing::fixture_bytes("corpus/canterbury/alice29.txt");
  b.resize(n);
  return b;
}

// Decodes every block on its own, from its start up to its terminator.
Bytes decode_blocks(const CompactText& text) {
  Bytes out;
  for (uint32_t b = 0; b < text.bit_length; b += kBlockBits) {
    uint32_t end = compact_block_end(text, b);
    EXPECT_LT(end, b + kBlockBits);
    CompactReader r;
    compact_reader_init(r, text);
    compact_seek(r, b);
    EXPECT_EQ(r.block_end, end);
    uint32_t symbols = 0;
    while (compact_position(r) < end) {
      out.push_back(compact_next(r));
      ++symbols;
    }
    EXPECT_EQ(compact_position(r), end) << "codes end exactly at the terminator";
    EXPECT_GT(symbols, 0u);
  }
  return out;
}

TEST(Compaction, OneByteIsOneBlock) {
  Identity id;
  std::FILE* f = file_with({'x'});
  CompactText t;
  ASSERT_EQ(compact_input(f, 1, id.map, t), LoadStatus::ok);
  EXPECT_EQ(t.bit_length, 128u);
  EXPECT_EQ(decode_blocks(t), Bytes{'x'});
  release_compact_text(t);
  std::fclose(f);
}

TEST(Compaction, BlocksDecodeFromTheirStartsToThePermutedInput) {
  std::mt19937 rng(7);
  Bytes random(20000);
  for (auto& c : random) c = uint8_t(rng());
  Bytes runs(5000, 0);
  Identity id;
  uint8_t reversed[256];
  for (int i = 0; i < 256; ++i) reversed[i] = uint8_t(255 - i);
  for (const Bytes& input : {alice(30000), random, runs}) {
    for (const uint8_t* perm : {static_cast<const uint8_t*>(id.map), static_cast<const uint8_t*>(reversed)}) {
      std::FILE* f = file_with(input);
      CompactText t;
      ASSERT_EQ(compact_input(f, uint32_t(input.size()), perm, t), LoadStatus::ok);
      EXPECT_EQ(t.bit_length % 128, 0u);
      Bytes expected(input);
      for (auto& c : expected) c = perm[c];
      EXPECT_EQ(decode_blocks(t), expected);
      // The enumeration reads the same symbols and wraps to T[0].
      CompactReader r;
      compact_reader_init(r, t);
      compact_seek(r, 0);
      for (size_t i = 0; i < expected.size(); ++i) ASSERT_EQ(compact_next(r), expected[i]) << i;
      EXPECT_EQ(compact_next(r), expected[0]);
      release_compact_text(t);
      std::fclose(f);
    }
  }
  // Text compacts, random bytes cost a little over 8 bits each.
  std::FILE* f = file_with(alice(30000));
  CompactText t;
  ASSERT_EQ(compact_input(f, 30000, id.map, t), LoadStatus::ok);
  EXPECT_LT(t.bit_length, 30000u * 5);
  release_compact_text(t);
  std::fclose(f);
}

// The file must hold exactly the n bytes its length promised, on every read.
TEST(Compaction, ReadFaultsAreReported) {
  Identity id;
  Bytes data = alice(5000);
  for (uint32_t claimed : {4999u, 5001u}) {
    std::FILE* f = file_with(data);
    CompactText c;
    EXPECT_EQ(compact_input(f, claimed, id.map, c), LoadStatus::read_error) << claimed;
    EXPECT_EQ(c.buffer.block, nullptr);
    EXPECT_EQ(c.tables, nullptr);
    EXPECT_NE(c.buffer.problem, INPUT_PASS_OK);
    TextBuffer t;
    EXPECT_EQ(load_plain_input(f, claimed, id.map, t), LoadStatus::read_error) << claimed;
    EXPECT_EQ(t.block, nullptr);
    std::fclose(f);
  }
  // A stream that cannot be read (opened for writing only).
  std::FILE* w = std::fopen("/dev/null", "wb");
  CompactText t;
  EXPECT_EQ(compact_input(w, 10, id.map, t), LoadStatus::read_error);
  std::fclose(w);
}

// A file whose bytes change between the passes, its length kept: each pass
// starts with a seek to the start, and from the third on every 'e' reads as
// 'q'.
struct ChangingFile {
  Bytes data;
  size_t at = 0;
  int passes = 0;
};

ssize_t changing_read(void* cookie, char* buffer, size_t size) {
  auto& f = *static_cast<ChangingFile*>(cookie);
  size_t n = std::min(size, f.data.size() - f.at);
  for (size_t i = 0; i < n; ++i) {
    char c = char(f.data[f.at + i]);
    buffer[i] = f.passes >= 3 && c == 'e' ? 'q' : c;
  }
  f.at += n;
  return ssize_t(n);
}

int changing_seek(void* cookie, off64_t* offset, int whence) {
  auto& f = *static_cast<ChangingFile*>(cookie);
  if (whence != SEEK_SET || *offset < 0 || size_t(*offset) > f.data.size()) return -1;
  f.at = size_t(*offset);
  if (f.at == 0) ++f.passes;
  return 0;
}

// A file that changed between the passes is reported as changed, not as a
// read error (whose message would name a stale system error).
TEST(Compaction, ChangeBetweenPassesIsReported) {
  Identity id;
  ChangingFile changing{alice(5000)};
  std::FILE* f = fopencookie(&changing, "rb",
                             cookie_io_functions_t{changing_read, nullptr, changing_seek, nullptr});
  ASSERT_NE(f, nullptr);
  CompactText t;
  EXPECT_EQ(compact_input(f, 5000, id.map, t), LoadStatus::read_error);
  EXPECT_EQ(t.buffer.problem, INPUT_PASS_CHANGED);
  EXPECT_EQ(t.buffer.block, nullptr);
  EXPECT_EQ(t.tables, nullptr);
  EXPECT_EQ(changing.passes, 3);
  std::fclose(f);
}

TEST(PlainInput, PermutedReversedWithGuardRoom) {
  uint8_t perm[256];
  for (int i = 0; i < 256; ++i) perm[i] = uint8_t(i ^ 1);
  Identity id;
  Bytes data = {1, 2, 3, 4, 5};
  std::FILE* f = file_with(data);
  TextBuffer t;
  ASSERT_EQ(load_plain_input(f, 5, id.map, t), LoadStatus::ok);
  EXPECT_EQ(Bytes(t.data, t.data + 5), (Bytes{5, 4, 3, 2, 1}));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(t.data) % 16, 0u);
  uint8_t* base = static_cast<uint8_t*>(t.block);
  EXPECT_GE(t.data - base, 4096);
  EXPECT_GE(base + plain_buffer_bytes(5) - (t.data + 5), 4096);
  release(t.block);
  ASSERT_EQ(load_plain_input(f, 5, perm, t), LoadStatus::ok);
  EXPECT_EQ(Bytes(t.data, t.data + 5), (Bytes{4, 5, 2, 3, 0}));
  release(t.block);
  std::fclose(f);
}

}  // namespace
}  // namespace scrimp
