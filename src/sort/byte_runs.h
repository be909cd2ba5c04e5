// Long runs of one byte in the plain text, for comparisons that jump over
// them: two keys that both read through runs of the same byte agree on as
// many bytes as the shorter run still has, so that many are skipped at once.
#pragma once
#include <cstdint>

namespace scrimp {

// Bytes t[start] ... t[start + length - 1], all equal; the keys read them
// from the highest index down.
struct ByteRun {
  uint32_t start;
  uint32_t length;
};

struct ByteRuns {
  ByteRun* runs = nullptr;  // ascending and disjoint
  uint32_t count = 0;
};

// Every maximal run of at least `min_length` equal bytes in t[0 .. n). (A run
// that wraps around the text's end is two runs here, each kept when it is
// long enough.) Memory: 8 bytes per run, at most n / min_length of them.
ByteRuns find_byte_runs(const uint8_t* t, uint32_t n, uint32_t min_length);
void release_byte_runs(ByteRuns& runs);

// Bytes of the run holding t[i] from index i down to the run's start, or 0
// when no recorded run holds it.
inline uint32_t run_bytes_down(const ByteRuns& runs, uint32_t i) {
  uint32_t lo = 0, hi = runs.count;
  while (lo < hi) {  // the first run that starts after i
    const uint32_t mid = (lo + hi) / 2;
    if (runs.runs[mid].start <= i)
      lo = mid + 1;
    else
      hi = mid;
  }
  if (lo == 0) return 0;
  const ByteRun& r = runs.runs[lo - 1];
  return i - r.start < r.length ? i - r.start + 1 : 0;
}

}  // namespace scrimp
