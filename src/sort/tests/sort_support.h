// Shared pieces of the sort tests: an obviously correct reference BWT, and a
// run of the real sort (load, source, sort, FastModel sink into a scratch
// file, decoded back).
#pragma once
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "sort/sort_driver.h"
#include "testing/fixture.h"

namespace scrimp::test {

using Bytes = std::vector<uint8_t>;

struct Bwt {
  Bytes symbols;
  uint32_t primary = 0;
  bool operator==(const Bwt&) const = default;
};

// Sorts the rotations of `input` by content with std::sort; equal rotations
// by the input index of their output symbol. Row r's symbol precedes its
// rotation; the primary index is the row of the rotation starting at index 1.
Bwt reference_bwt(const Bytes& input);
// The same order found by doubling over rotation ranks (n log^2 n): fast
// enough for texts whose rotations share long prefixes.
Bwt doubling_bwt(const Bytes& input);

struct SortRun {
  Bwt bwt;
  SortStats stats;
  bool accepted = true;  // sort_suffixes took the work area
};

// Runs the sort over `input` in compact or plain mode; W = 0 means the
// driver's work area (n/20 + 1024 compact, n/16 + 1024 plain). long_run:
// the shortest run the sorter records (0: the default). cover_order: the
// order of the sorter's difference cover (-1: the default).
SortRun run_sort(const Bytes& input, bool compact, uint32_t threads, uint32_t work = 0, uint32_t long_run = 0,
                 int32_t cover_order = -1);

// Building texts from pieces of real ones.
Bytes slice(const Bytes& text, size_t from, size_t count);
Bytes concat(std::initializer_list<Bytes> parts);
// `count` copies of unit one after the other, cut to `cut` bytes when given.
Bytes copies(const Bytes& unit, uint32_t count, size_t cut = 0);
Bytes random_bytes(size_t n, uint32_t seed, uint32_t alphabet = 256);

// Whether the row named by the primary index inverts back to the input.
bool inverts_to(const Bwt& bwt, const Bytes& input);

}  // namespace scrimp::test
