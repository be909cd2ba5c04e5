#include "text/compaction.h"

#include <algorithm>
#include <cstring>

#include "base/input_pass.h"
#include "base/memory.h"
#include "base/pages.h"
#include "base/progress.h"
#include "entropy/bit_io.h"

namespace scrimp {

namespace {

constexpr size_t kChunk = 1 << 16;
constexpr uint32_t kCountLimit = 16777215;  // 2^24 - 1: counts must pack with their symbol
constexpr uint32_t kLengthLimit = 31;

// One pass over the n bytes of the file from its start, in chunks, handing
// each permuted byte to f. Records the pass's fault, if any, in `problem`.
// `number` is the read's place among the three (for the progress display).
template <typename F>
bool read_pass(std::FILE* input, uint32_t n, const uint8_t* permutation, uint32_t number,
               InputPassStatus& problem, F&& f) {
  progress_pass(number, 3);
  InputPass pass;
  input_pass_start(pass, input, n);
  uint8_t buffer[kChunk];
  uint64_t left = n;
  while (left > 0 && pass.status == INPUT_PASS_OK) {
    size_t want = size_t(std::min<uint64_t>(left, kChunk));
    input_pass_read(pass, buffer, want);
    for (size_t i = 0; i < want; ++i) f(permutation[buffer[i]]);
    left -= want;
  }
  problem = input_pass_finish(pass);
  return problem == INPUT_PASS_OK;
}

// Context of the symbol with in-block index k.
inline uint32_t block_context(uint32_t k, uint8_t prev, uint32_t h) {
  return k == 0 ? kInitialContext : k < 3 ? kOrder1Context + prev : (h & 4095);
}

void put_zeros(BitWriter& w, uint32_t count) {
  while (count > 0) {
    uint32_t step = std::min<uint32_t>(count, 31);
    put_bits(w, 0, step);
    count -= step;
  }
}

// The coding walk shared by the measuring and the writing run: returns the
// bit position after the last code (before the final terminator).
template <bool kWrite>
bool code_pass(std::FILE* input, uint32_t n, const uint8_t* permutation, const CodeTable* tables,
               BitWriter* w, uint64_t& position, InputPassStatus& problem) {
  uint64_t p = 0;
  uint32_t k = 0, h = 0;
  uint8_t prev = 0;
  bool ok = read_pass(input, n, permutation, kWrite ? 3 : 2, problem, [&](uint8_t s) {
    const CodeTable* t = &tables[block_context(k, prev, h)];
    uint32_t len = t->length[s];
    if ((p & 127) + len > 127) {  // at most 127 code bits per block: close it
      uint32_t rest = uint32_t(kBlockBits - (p & 127));
      if constexpr (kWrite) {
        put_bits(*w, 1, 1);
        put_zeros(*w, rest - 1);
      }
      p += rest;
      k = 0;
      h = 0;
      t = &tables[kInitialContext];
      len = t->length[s];
    }
    if constexpr (kWrite) put_bits(*w, t->code[s], len);
    p += len;
    prev = s;
    h = h * 32 + s;
    ++k;
  });
  position = p;
  return ok;
}

bool is_identity(const uint8_t* permutation) {
  for (int i = 0; i < 256; ++i)
    if (permutation[i] != i) return false;
  return true;
}

}  // namespace

namespace {

// compact_input's work: the stream into `out`, the decode tables into
// `context_tables`, the length into `bit_length`.
LoadStatus compact_into(std::FILE* input, uint32_t n, const uint8_t* permutation, TextBuffer& out,
                        ContextDecodeTable* context_tables, uint32_t& bit_length) {
  out = TextBuffer{};
  // Counting: every symbol starts with count 1 in every context.
  uint32_t* counts = static_cast<uint32_t*>(allocate(size_t(kContextCount) * 256 * 4));
  std::fill(counts, counts + size_t(kContextCount) * 256, 1u);
  {
    uint64_t i = 0;
    uint32_t h = 0;
    uint8_t prev = 0;
    bool ok = read_pass(input, n, permutation, 1, out.problem, [&](uint8_t s) {
      ++counts[kInitialContext * 256 + s];
      if (i >= 1) ++counts[(kOrder1Context + prev) * 256 + s];
      if (i == 2) ++counts[(kOrder1Context + prev) * 256 + s];
      if (i >= 3) ++counts[(h & 4095) * 256 + s];
      prev = s;
      h = h * 32 + s;
      ++i;
    });
    if (!ok) {
      release(counts);
      return LoadStatus::read_error;
    }
  }
  // Code building. A context that saw no symbol still has the row of ones,
  // and so the same tables as every other such context: they are built once
  // and copied (on a short input that is nearly every context).
  CodeTable* tables = static_cast<CodeTable*>(allocate(sizeof(CodeTable) * kContextCount));
  uint32_t ones[256];
  std::fill(ones, ones + 256, 1u);
  uint32_t unseen = kContextCount;  // the first context built from the row of ones
  for (uint32_t c = 0; c < kContextCount; ++c) {
    const uint32_t* counted = counts + size_t(c) * 256;
    bool seen = std::memcmp(counted, ones, sizeof ones) != 0;
    if (!seen && unseen < kContextCount) {
      tables[c] = tables[unseen];
      context_tables[c] = context_tables[unseen];
      continue;
    }
    if (!seen) unseen = c;
    uint32_t row[256];
    std::memcpy(row, counted, sizeof row);
    scale_counts(row, kCountLimit);
    build_code_lengths(tables[c], row, kLengthLimit);
    DecodeTable decode;
    build_decode_table(decode, tables[c].length, 256);
    build_context_table(context_tables[c], decode);
  }
  release(counts);

  // Measuring run.
  uint64_t measured = 0;
  if (!code_pass<false>(input, n, permutation, tables, nullptr, measured, out.problem)) {
    release(tables);
    return LoadStatus::read_error;
  }
  // The final terminator adds at most one block.
  if (measured + kBlockBits > kCompactBitLimit) {
    release(tables);
    return LoadStatus::too_long;
  }
  uint64_t estimate = measured + 16;
  uint64_t bytes = (estimate + 7) / 8;
  // 16 bytes of alignment room beyond the stated 1040, so the writer's end
  // stays inside the allocation whatever alignment the allocator gives.
  size_t alloc_bytes = size_t(bytes + 1056);
  void* block = allocate(alloc_bytes);
  uint8_t* start = align_up<uint8_t>(static_cast<uint8_t*>(block) + 16, 16);
  BitWriter w;
  bit_writer_init(w, start, start + bytes + 1024);

  // Writing run.
  uint64_t written = 0;
  bool ok = code_pass<true>(input, n, permutation, tables, &w, written, out.problem);
  release(tables);
  if (!ok || written != measured) {
    // A different length of codes means the bytes changed between the reads.
    if (ok) out.problem = INPUT_PASS_CHANGED;
    release(block);
    return LoadStatus::read_error;
  }
  put_bits(w, 1, 1);
  put_zeros(w, uint32_t(127 - (written & 127)));
  flush_bits(w);
  uint64_t total = written + kBlockBits - (written & 127);
  bit_length = uint32_t(total);
  // Readers look a little past the last block: keep the slack defined.
  uint8_t* alloc_end = static_cast<uint8_t*>(block) + alloc_bytes;
  std::memset(start + total / 8, 0, size_t(alloc_end - (start + total / 8)));
  out.block = block;
  out.data = start;
  return LoadStatus::ok;
}

}  // namespace

namespace {
constexpr size_t kContextTableBytes = sizeof(ContextDecodeTable) * kContextCount;
}  // namespace

LoadStatus compact_input(std::FILE* input, uint32_t n, const uint8_t* permutation, CompactText& out) {
  out = CompactText{};
  out.tables = static_cast<ContextDecodeTable*>(allocate_zero_pages(kContextTableBytes));
  const LoadStatus status = compact_into(input, n, permutation, out.buffer, out.tables, out.bit_length);
  if (status != LoadStatus::ok) {
    release_zero_pages(out.tables, kContextTableBytes);
    out.tables = nullptr;
  }
  return status;
}

void release_compact_text(CompactText& text) {
  compact_runs_release(text);
  release_zero_pages(text.tables, kContextTableBytes);
  release(text.buffer.block);
  text = CompactText{};
}

uint8_t* plain_text_start(void* block) {
  uintptr_t v = reinterpret_cast<uintptr_t>(block) + 4111;
  return reinterpret_cast<uint8_t*>(v & ~uintptr_t(15));
}

LoadStatus load_plain_input(std::FILE* input, uint32_t n, const uint8_t* permutation, TextBuffer& out) {
  out = TextBuffer{};
  void* block = allocate(size_t(plain_buffer_bytes(n)));
  uint8_t* t = plain_text_start(block);
  InputPass pass;
  input_pass_start(pass, input, n);
  input_pass_read(pass, t, n);
  out.problem = input_pass_finish(pass);
  if (out.problem != INPUT_PASS_OK) {
    release(block);
    return LoadStatus::read_error;
  }
  if (!is_identity(permutation))
    for (uint32_t i = 0; i < n; ++i) t[i] = permutation[t[i]];
  std::reverse(t, t + n);
  out.block = block;
  out.data = t;
  return LoadStatus::ok;
}

}  // namespace scrimp
