#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "base/pages.h"

namespace scrimp {
namespace {

// The whole pages inside the range read as zeros afterwards; bytes outside
// it and in the partial pages at its ends keep their values; the memory can
// be written again.
TEST(DiscardPages, WholePagesInsideTheRangeOnly) {
  std::vector<uint8_t> storage(8 * kPageBytes);
  uint8_t* base = storage.data() + (kPageBytes - reinterpret_cast<uintptr_t>(storage.data()) % kPageBytes);
  const size_t span = 5 * kPageBytes;
  std::memset(base, 0xA7, span);
  // From the middle of page 0 to the middle of page 4: pages 1..3 go.
  discard_pages(base + kPageBytes / 2, 4 * kPageBytes);
  for (size_t i = 0; i < span; ++i) {
    const bool discarded = i >= kPageBytes && i < 4 * kPageBytes;
    ASSERT_EQ(base[i], discarded ? 0 : 0xA7) << i;
  }
  base[2 * kPageBytes + 1] = 5;
  EXPECT_EQ(base[2 * kPageBytes + 1], 5);
  discard_pages(base + 1, kPageBytes);  // no whole page inside: nothing changes
  EXPECT_EQ(base[1], 0xA7);
}

}  // namespace
}  // namespace scrimp
