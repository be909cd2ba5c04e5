// The fast model that carries the BWT through the output file.
#include "scratch/fast_model.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "entropy/primitives.h"
#include "entropy/tables.h"
#include "testing/fixture.h"

namespace scrimp {
namespace {

using testing::file_bytes;

std::vector<uint8_t> corpus(const std::string& name) {
  return testing::fixture_bytes("corpus/canterbury/" + name);
}

TEST(FastModel, CounterExamples) {
  build_tables();
  struct {
    uint16_t value;
    int y;
    uint16_t expect;
  } bounded[] = {
      {4093, 1, 4094},  // rises by at least one step below the target
      {6, 0, 6},        // above the target of a 0 it may stay
      {4094, 1, 4094}, {2048, 1, 2048 + (441 * 2046 + 2047) / 2048}, {2048, 0, 2048 - 441 * 2046 / 2048},
  };
  for (auto c : bounded) EXPECT_EQ(bounded_updated(c.value, c.y, kFastNodeRate), c.expect) << c.value;

  // A state probability seen 255 times keeps its count and moves by 1/512
  // of its distance to the bit: from one half, 2^23 / 512 = 0x4000 in the
  // 24-bit probability.
  EXPECT_EQ(history_updated(0x800000FFu, 1), 0x804000FFu);
  EXPECT_EQ(history_updated(0x800000FFu, 0), 0x7FC000FFu);
  EXPECT_EQ(history_updated(0x80000000u, 1), 0x80000000u + 1 + ((0x400000u * 255) & ~0xFFu));
}

TEST(FastModel, ResetAndFirstSymbol) {
  FastModel m;
  std::memset(&m, 0x5A, sizeof m);
  fast_model_reset(m);
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(m.symbol_counts[i], 0u);
    EXPECT_EQ(m.node_prob[i], 2048);
    EXPECT_EQ(m.state_map[i], 0x80000000u);
  }
  EXPECT_EQ(m.nibble_context, 0u);
  // Encoding 0x5C: the first coded bit is the complement of the top bit (1),
  // with probability one half; node 1's counter moves toward 4094.
  std::FILE* f = std::tmpfile();
  ASSERT_NE(f, nullptr);
  ByteStream s{&f};
  start_encoding(m.coder, s);
  m.node_prob[1] = 4093;
  fast_model_encode(m, 0x5C);
  EXPECT_EQ(m.node_prob[1], 4094);
  EXPECT_EQ(m.nibble_context, 0xCu);
  EXPECT_EQ(m.bit_states[0][1], next_state(0, 1));
  EXPECT_EQ(m.bit_states[0][2], 0);                 // node 2 is not on the path (y=1 went to 3)
  EXPECT_EQ(m.bit_states[0][3], next_state(0, 0));  // second bit of 0x5C is 1: y = 0
  std::fclose(f);
}

// Codes `data` into a scratch file and decodes it back from a reopened handle.
void round_trip(const std::vector<uint8_t>& data, double max_ratio) {
  // One file per process: ctest runs the tests of this file side by side.
  std::string path = ::testing::TempDir() + "/fast_model_round_trip_" + std::to_string(getpid());
  std::FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  ByteStream stream{&f};
  static FastModel m;
  fast_model_reset(m);
  start_encoding(m.coder, stream);
  for (uint8_t c : data) {
    ++m.symbol_counts[c];
    fast_model_encode(m, c);
  }
  flush(m.coder);
  std::fclose(f);

  f = std::fopen(path.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  int64_t coded = file_length(f);
  EXPECT_LE(double(coded), max_ratio * double(data.size()) + 16);
  fast_model_reset(m);
  start_decoding(m.coder, stream);
  for (size_t i = 0; i < data.size(); ++i) {
    uint8_t c = fast_model_decode(m);
    if (c != data[i]) {
      ADD_FAILURE() << "symbol " << i << " decoded as " << int(c) << ", was " << int(data[i]);
      break;
    }
  }
  EXPECT_LE(stream.past_end, 8u);  // only the decoder's look-ahead
  std::fclose(f);
  std::remove(path.c_str());
}

TEST(FastModel, RealFilesRoundTrip) {
  // The model is built for speed, but on text it must still save space.
  round_trip(corpus("alice29.txt"), 0.65);
  round_trip(corpus("kennedy.xls"), 0.9);
  round_trip(corpus("sum"), 1.0);
}

TEST(FastModel, ExtremeStreamsRoundTrip) {
  round_trip({}, 0);
  round_trip({0}, 1);
  round_trip(std::vector<uint8_t>(100000, 0xFF), 0.01);  // probabilities pinned near the bounds
  std::vector<uint8_t> all;
  for (int rep = 0; rep < 50; ++rep)
    for (int c = 0; c < 256; ++c) all.push_back(uint8_t(c * 37 + rep));
  round_trip(all, 1.1);
}

}  // namespace
}  // namespace scrimp
