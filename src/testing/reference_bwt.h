// Test and benchmark helpers: a reference BWT by plain rotation sorting, and
// the in-memory BWT store and occurrence index built from it the way the
// pipelines fill them.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "base/memory.h"
#include "entropy/huffman.h"
#include "store/occurrence_index.h"
#include "store/rank_code.h"

namespace scrimp::testing {

struct ReferenceBwt {
  std::vector<uint8_t> last;  // L[i]: the symbol before the i-th smallest rotation
  uint32_t primary = 0;       // row of the rotation that starts at text index 1
  uint32_t counts[256] = {};
};

// Sorts the cyclic rotations of text by prefix doubling with counting sorts.
inline ReferenceBwt reference_bwt(const std::vector<uint8_t>& text) {
  ReferenceBwt out;
  uint32_t n = uint32_t(text.size());
  if (n == 0) return out;
  std::vector<uint32_t> p(n), pn(n), cls(n), cn(n), cnt(std::max<uint32_t>(n, 256), 0);
  for (uint8_t b : text) ++cnt[b];
  for (uint32_t i = 1; i < 256; ++i) cnt[i] += cnt[i - 1];
  for (uint32_t i = n; i-- > 0;) p[--cnt[text[i]]] = i;
  uint32_t classes = 1;
  cls[p[0]] = 0;
  for (uint32_t i = 1; i < n; ++i) {
    if (text[p[i]] != text[p[i - 1]]) ++classes;
    cls[p[i]] = classes - 1;
  }
  for (uint64_t shift = 1; shift < n && classes < n; shift <<= 1) {
    uint32_t s = uint32_t(shift);
    for (uint32_t i = 0; i < n; ++i) pn[i] = p[i] >= s ? p[i] - s : p[i] + n - s;
    std::fill(cnt.begin(), cnt.begin() + classes, 0);
    for (uint32_t i = 0; i < n; ++i) ++cnt[cls[pn[i]]];
    for (uint32_t i = 1; i < classes; ++i) cnt[i] += cnt[i - 1];
    for (uint32_t i = n; i-- > 0;) p[--cnt[cls[pn[i]]]] = pn[i];
    cn[p[0]] = 0;
    classes = 1;
    for (uint32_t i = 1; i < n; ++i) {
      uint32_t a = p[i], b = p[i - 1];
      uint32_t a2 = a + s < n ? a + s : a + s - n, b2 = b + s < n ? b + s : b + s - n;
      if (cls[a] != cls[b] || cls[a2] != cls[b2]) ++classes;
      cn[a] = classes - 1;
    }
    std::swap(cls, cn);
  }
  out.last.resize(n);
  uint32_t first = 1 % n;
  for (uint32_t i = 0; i < n; ++i) {
    out.last[i] = text[p[i] == 0 ? n - 1 : p[i] - 1];
    if (p[i] == first) out.primary = i;
    ++out.counts[out.last[i]];
  }
  return out;
}

inline void count_symbols(const std::vector<uint8_t>& last, uint32_t* counts) {
  for (int c = 0; c < 256; ++c) counts[c] = 0;
  for (uint8_t b : last) ++counts[b];
}

// The rank code that install_rank_code sets and build_index stores with:
// one per test process, as the tests run one store at a time.
inline RankCode& installed_rank_code() {
  static RankCode code;
  return code;
}

// Sets the installed rank code (top two symbols, code and decode tables) for
// the BWT `last` as compression builds it from the rank counts, and returns
// the counts.
inline std::vector<uint32_t> install_rank_code(const std::vector<uint8_t>& last) {
  RankCode& code = installed_rank_code();
  uint32_t counts[256];
  count_symbols(last, counts);
  choose_front_symbols(code, counts);
  std::vector<uint32_t> ranks(256, 0);
  RankState s{};
  for (size_t k = 0; k < last.size(); ++k) {
    if (k % 128 == 0) rank_reset(s, code);
    ++ranks[rank_of(s, last[k])];
  }
  build_rank_code(code, ranks.data());
  return ranks;
}

// A BWT store with its occurrence index, filled row by row as the coder does.
struct IndexedBwt {
  BwtStore store{};
  OccurrenceIndex index{};
  std::vector<uint64_t> bit_offsets;  // compact: offset of every row's code

  IndexedBwt() = default;
  IndexedBwt(const IndexedBwt&) = delete;
  IndexedBwt& operator=(const IndexedBwt&) = delete;
  ~IndexedBwt() {
    if (index.samples) occ_release(index);
    if (store.block) store_release(store);
  }
};

// Stores `last` in the chosen form (compact: with the rank code installed by
// install_rank_code) and enters its first `entered` rows.
// fine_budget: the bytes of fine samples (compact form); negative keeps the
// index's default.
inline void build_index(IndexedBwt& b, const std::vector<uint8_t>& last, bool compact, uint32_t entered,
                        int64_t fine_budget = -1) {
  uint32_t n = uint32_t(last.size());
  if (compact) {
    // Room for the longest codes: the test does not depend on the space code.
    store_allocate_compact(b.store, n, 63);
    uint64_t need = (uint64_t(n) * 31 + 7) / 8 + 1024;
    if (uint64_t(b.store.end - b.store.data) < need) {
      store_release(b.store);
      b.store.block = allocate(need + 16);
      b.store.data = align_up<uint8_t>(b.store.block, 16);
      b.store.end = static_cast<uint8_t*>(b.store.block) + need + 16;
      b.store.compact = true;
    }
    BitWriter w;
    bit_writer_init(w, b.store.data, b.store.end);
    RankState s{};
    b.bit_offsets.resize(n);
    for (uint32_t k = 0; k < n; ++k) {
      if (k % 128 == 0) rank_reset(s, installed_rank_code());
      uint8_t r = rank_of(s, last[k]);
      b.bit_offsets[k] = bit_position(w);
      put_bits(w, installed_rank_code().table.code[r], installed_rank_code().table.length[r]);
    }
    flush_bits(w);
  } else {
    store_allocate_plain(b.store, n);
    for (uint32_t k = 0; k < n; ++k) b.store.data[k] = last[k];
  }
  uint32_t counts[256];
  count_symbols(last, counts);
  b.store.code = &installed_rank_code();
  occ_allocate(b.index, n, b.store);
  if (fine_budget >= 0) b.index.fine_budget = uint64_t(fine_budget);
  occ_reset(b.index, counts);
  for (uint32_t k = 0; k < entered && k < n; ++k)
    occ_enter(b.index, k, last[k], compact ? b.bit_offsets[k] : 0);
}

inline bool append_to_vector(void* context, const uint8_t* bytes, size_t count) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  out->insert(out->end(), bytes, bytes + count);
  return true;
}

}  // namespace scrimp::testing
