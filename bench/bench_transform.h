// The input of the benchmarks that run over a stored transform: the first
// `bytes` of a file and its transform, with the rank codes installed for it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "testing/fixture.h"
#include "testing/reference_bwt.h"

namespace scrimp {

// False, with a message, when the file holds no text.
inline bool load_transform(const char* path, size_t bytes, std::vector<uint8_t>& text,
                           std::vector<uint8_t>& last) {
  try {
    text = testing::file_bytes(path);
  } catch (const testing::MissingFixture& missing) {
    std::fprintf(stderr, "%s\n", missing.what());
    return false;
  }
  if (text.size() > bytes) text.resize(bytes);
  if (text.empty()) {
    std::fprintf(stderr, "no text at %s\n", path);
    return false;
  }
  last = testing::reference_bwt(text).last;
  testing::install_rank_code(last);
  return true;
}

}  // namespace scrimp
