/*
 * Computes expected transforms in two independent ways, runs the real sort end to end, and inverts
 * a transform back to its text. The real run loads the input from a temporary file, sorts it into
 * an encoder, and decodes the scratch file again, so a test compares what a decoder would see.
 * Both reference sorts and the inversion share one convention for rows, output symbols and the
 * primary index, and a change to it has to be made in all of them. The remaining functions build
 * input texts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numeric>
#include <random>

#include "scratch/fast_model.h"
#include "sort/compact_source.h"
#include "sort/raw_source.h"
#include "sort_support.h"
#include "text/compaction.h"

namespace scrimp::test {

Bwt reference_bwt(const Bytes& input) {
  const size_t n = input.size();
  // Doubling the input lets memcmp read n bytes from any row start below n without wrapping.
  Bytes doubled(input);
  doubled.insert(doubled.end(), input.begin(), input.end());
  std::vector<uint32_t> rows(n);
  std::iota(rows.begin(), rows.end(), 0u);
  auto out_index = [n](uint32_t r) { return (r + n - 1) % n; };
  std::sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
    int c = std::memcmp(&doubled[a], &doubled[b], n);
    if (c != 0) return c < 0;
    // For "abab" the equal rotations 2 and 0 output indices 1 and 3, so the rows are 2, 0, 1, 3,
    // the symbols "bbaa" and the primary index 2.
    return out_index(a) < out_index(b);
  });
  Bwt bwt;
  bwt.symbols.resize(n);
  for (size_t i = 0; i < n; ++i) {
    bwt.symbols[i] = input[out_index(rows[i])];
    // The modulo matters for n = 1, where the only rotation starts at 0.
    if (rows[i] == 1 % n) bwt.primary = uint32_t(i);
  }
  return bwt;
}

Bwt doubling_bwt(const Bytes& input) {
  const uint32_t n = uint32_t(input.size());
  std::vector<uint32_t> rank(n), next(n), rows(n);
  for (uint32_t i = 0; i < n; ++i) rank[i] = input[i];
  std::iota(rows.begin(), rows.end(), 0u);
  // rank: the order of rotation i by its first h symbols.
  for (uint64_t h = 1;; h *= 2) {
    // Two ranks over h symbols, taken h apart, order the rotations by 2h symbols. The 64-bit h
    // keeps i + h from overflowing.
    auto key = [&](uint32_t i) { return std::pair(rank[i], rank[(i + h) % n]); };
    std::sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) { return key(a) < key(b); });
    uint32_t groups = 0;
    for (uint32_t r = 0; r < n; ++r) {
      if (r && key(rows[r]) != key(rows[r - 1])) ++groups;
      // The keys still read rank while the new groups are numbered, so these go to next and are
      // swapped in afterwards.
      next[rows[r]] = groups;
    }
    rank.swap(next);
    // Stops when all ranks differ or whole rotations have been compared: n = 5 ends at h = 4 at
    // the latest. Equal rotations of a periodic text keep equal ranks, which the sort below
    // separates.
    if (groups + 1 == n || 2 * h >= n) break;
  }
  auto out_index = [n](uint32_t r) { return (r + n - 1) % n; };
  std::sort(rows.begin(), rows.end(), [&](uint32_t a, uint32_t b) {
    return rank[a] != rank[b] ? rank[a] < rank[b] : out_index(a) < out_index(b);
  });
  Bwt bwt;
  bwt.symbols.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    bwt.symbols[i] = input[out_index(rows[i])];
    if (rows[i] == 1 % n) bwt.primary = i;
  }
  return bwt;
}

namespace {

// Returns the file positioned at its start; the caller closes it.
std::FILE* file_with(const Bytes& data) {
  std::FILE* f = std::tmpfile();
  if (!data.empty()) std::fwrite(data.data(), 1, data.size(), f);
  std::fflush(f);
  std::rewind(f);
  return f;
}

}  // namespace

SortRun run_sort(const Bytes& input, bool compact, uint32_t threads, uint32_t work, uint32_t long_run,
                 int32_t cover_order) {
  const uint32_t n = uint32_t(input.size());
  // The identity map leaves byte values unchanged, so the decoded symbols can be compared with the
  // input's.
  uint8_t identity[256];
  for (int i = 0; i < 256; ++i) identity[i] = uint8_t(i);
  std::FILE* in = file_with(input);
  CompactText compact_text;
  TextBuffer text;
  LoadStatus status = compact ? compact_input(in, n, identity, compact_text)
                              : load_plain_input(in, n, identity, text);
  // Both modes now read through text, but in compact mode the block still belongs to compact_text,
  // and only that is released below.
  if (compact) text = compact_text.buffer;
  std::fclose(in);
  EXPECT_EQ(status, LoadStatus::ok);
  SortRun run;
  if (status != LoadStatus::ok) return run;

  std::FILE* scratch = std::tmpfile();
  ByteStream stream{&scratch};
  FastModel* model = new FastModel;
  fast_model_reset(*model);
  start_encoding(model->coder, stream);
  RawSource raw;
  CompactSource packed;
  packed.compact = &compact_text;
  SuffixSource& source = compact ? static_cast<SuffixSource&>(packed) : raw;
  uint32_t primary = 0xDEADBEEF;
  source.init(text.data, n, &primary, model);
  source.prepare();
  if (long_run) source.long_run = long_run;
  // A forced cover order comes with a repeat weight of 0; tests that force one expect ranked
  // samples even on small texts.
  if (cover_order >= 0) source.cover_order = uint32_t(cover_order), source.repeat_weight = 0;
  // For n = 20000 this gives 2024 entries in compact mode and 2274 in plain mode.
  if (work == 0) work = compact ? n / 20 + 1024 : n / 16 + 1024;
  std::vector<uint32_t> area(work + 1, 0xA5A5A5A5u);  // one entry beyond W to check it is never written
  run.accepted = sort_suffixes(source, area.data(), work, threads, &run.stats);
  EXPECT_EQ(area[work], 0xA5A5A5A5u) << "the sort wrote beyond its work area";
  EXPECT_EQ(area[work - 1], 0xA5A5A5A5u) << "the sort wrote its work area's last entry";
  // The coder has to write out its pending bytes before the scratch file is read back.
  flush(model->coder);
  if (compact)
    release_compact_text(compact_text);
  else
    release(text.block);
  if (run.accepted) {
    EXPECT_EQ(source.emitted, n);
    std::fflush(scratch);
    std::rewind(scratch);
    // Decoding must start from the same model state as encoding did, so the counts gathered while
    // encoding are cleared.
    fast_model_reset(*model);
    start_decoding(model->coder, stream);
    run.bwt.symbols.resize(n);
    for (uint32_t i = 0; i < n; ++i) run.bwt.symbols[i] = fast_model_decode(*model);
    run.bwt.primary = primary;
  }
  std::fclose(scratch);
  delete model;
  return run;
}

// The range from + count must lie within the text; it is not checked.
Bytes slice(const Bytes& text, size_t from, size_t count) {
  return Bytes(text.begin() + from, text.begin() + from + count);
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes t;
  for (const Bytes& p : parts) t.insert(t.end(), p.begin(), p.end());
  return t;
}

Bytes copies(const Bytes& unit, uint32_t count, size_t cut) {
  Bytes t;
  for (uint32_t i = 0; i < count; ++i) t.insert(t.end(), unit.begin(), unit.end());
  // A cut beyond the copies' total length would pad with zero bytes, as resize does.
  if (cut) t.resize(cut);
  return t;
}

Bytes random_bytes(size_t n, uint32_t seed, uint32_t alphabet) {
  // A fixed seed gives the same bytes on each run. The alphabet must not be 0, and values stay
  // below it.
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& c : b) c = uint8_t(rng() % alphabet);
  return b;
}

bool inverts_to(const Bwt& bwt, const Bytes& input) {
  const size_t n = bwt.symbols.size();
  if (n != input.size()) return false;
  // LF mapping: row i's rotation is preceded by symbols[i].
  std::vector<uint32_t> start(257, 0), lf(n);
  // Counting at c + 1 makes start[c], after the summing, the number of symbols smaller than c,
  // which is the first row beginning with c.
  for (uint8_t c : bwt.symbols) ++start[c + 1];
  for (int c = 0; c < 256; ++c) start[c + 1] += start[c];
  std::vector<uint32_t> seen(256, 0);
  for (size_t i = 0; i < n; ++i) lf[i] = start[bwt.symbols[i]] + seen[bwt.symbols[i]]++;
  // Row `primary` holds the rotation starting at input index 1 (mod n); its
  // symbol is input[0], and walking LF gives the input backwards from there.
  Bytes restored(n);
  // The primary index must be below n. For "bbaa" with primary 2, lf is 2, 3, 0, 1; the walk
  // visits rows 2, 0, 2, 0 and restores "abab".
  uint32_t row = bwt.primary;
  for (size_t k = 0; k < n; ++k) {
    restored[(n - k) % n] = bwt.symbols[row];  // k = 0: input[0]; then input[n-1], ...
    row = lf[row];
  }
  return restored == input;
}

}  // namespace scrimp::test
