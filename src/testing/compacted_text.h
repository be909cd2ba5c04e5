// Test helper: a byte string compacted as the compressor does it (identity
// alphabet permutation), with the bit position of every symbol.
#pragma once
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "base/memory.h"
#include "text/compact_reader.h"
#include "text/compaction.h"

namespace scrimp::testing {

struct CompactedText {
  CompactText text;
  std::vector<uint32_t> pos;  // bit position of each symbol T[i]

  explicit CompactedText(const std::vector<uint8_t>& input) {
    uint8_t id[256];
    for (int i = 0; i < 256; ++i) id[i] = uint8_t(i);
    std::FILE* f = std::tmpfile();
    std::fwrite(input.data(), 1, input.size(), f);
    std::fflush(f);
    EXPECT_EQ(compact_input(f, uint32_t(input.size()), id, text), LoadStatus::ok);
    std::fclose(f);
    CompactReader r;
    compact_reader_init(r, text);
    compact_seek(r, 0);
    for (size_t i = 0; i < input.size(); ++i) {
      pos.push_back(compact_position(r));
      compact_next(r);
    }
  }
  ~CompactedText() { release_compact_text(text); }
  CompactedText(const CompactedText&) = delete;
  CompactedText& operator=(const CompactedText&) = delete;
};

}  // namespace scrimp::testing
