/*
 * One left-to-right scan keeps the runs ascending, as the binary search in run_bytes_down needs.
 */
#include "sort/byte_runs.h"

#include "base/memory.h"

namespace scrimp {

ByteRuns find_byte_runs(const uint8_t* t, uint32_t n, uint32_t min_length) {
  ByteRuns out;
  uint32_t capacity = 0;
  uint32_t i = 0;
  while (i < n) {
    uint32_t j = i + 1;
    while (j < n && t[j] == t[i]) ++j;
    // For "aaab" and min_length 3, j stops at 3 and {0, 3} is kept.
    if (j - i >= min_length) append_grown(out.runs, out.count, capacity, ByteRun{i, j - i});
    i = j;
  }
  return out;
}

void release_byte_runs(ByteRuns& runs) {
  release(runs.runs);
  runs = ByteRuns{};
}

}  // namespace scrimp
