#include "text/compact_reader.h"

#include <algorithm>
#include <cstring>

#include "text/block_states.h"
#include "text/compact_runs.h"

namespace scrimp {

void compact_reader_init(CompactReader& r, const CompactText& compact) {
  const uint8_t* text = compact.buffer.data;
  r.text = &compact;
  r.bits.begin = text;
  r.bits.end = text + compact.bit_length / 8 + 16;
  r.bits.cur = text;
  r.bits.acc = 0;
  r.bits.count = 0;
  r.block_hash = 0;
  r.block_index = 0;
  r.prev = 0;
  r.block_end = 0;
}

namespace {

// The code `at` bits into a block held whole in a 128-bit value: its symbol
// in `context`, and its length. No refills: the codes lie inside the block,
// and bits past a code never change how it decodes (prefix code), so the
// zeros shifted in at the block's end are harmless. Same tables and rules
// as decode_symbol.
inline uint8_t decode_in_block(const ContextDecodeTable* tables, unsigned __int128 block, uint32_t at,
                               uint32_t context, uint32_t& len) {
  const unsigned __int128 x = block << at;
  const ContextDecodeTable& t = tables[context];
  const uint32_t e = t.prefix.entries[uint32_t(x >> 120)];
  len = e >> 8;
  if (len <= 8) return uint8_t(e);
  const uint32_t window = uint32_t(x >> 97);
  while (len < 31 && (window >> (31 - len)) < t.first_code[len]) ++len;
  return t.symbols[((window >> (31 - len)) - t.first_code[len] + t.first_index[len]) & 255];
}

// A seek inside the block at bit b to `target` bits from its start begins
// at the block's recorded middle when the target lies at or past it.
inline void start_at_middle(const BlockStates& states, uint32_t b, uint32_t target, uint32_t& at, uint32_t& k,
                            uint32_t& h, uint8_t& prev) {
  if (!states.count) return;
  const uint64_t s = block_state_at(states, b / kBlockBits);
  const uint32_t middle = mid_offset(s);
  if (middle == 0 || target < middle) return;
  at = middle;
  k = mid_index(s);
  h = mid_hash(s);
  prev = 0;  // read only in a block's first three codes
}

}  // namespace

void compact_seek(CompactReader& r, uint32_t p) {
  if (p >= r.text->bit_length) p -= r.text->bit_length;
  uint32_t b = p & ~uint32_t(kBlockBits - 1);
  r.block_end = compact_block_end(r.bits.begin, b);
  r.block_hash = 0;
  r.block_index = 0;
  r.prev = 0;
  if (p == r.block_end) {  // the next compact_next moves on to the following block
    bit_reader_seek(r.bits, r.bits.begin, r.bits.end, p);
    return;
  }
  if (r.text->runs.count && run_seek(r, p)) return;  // inside a long run: no decoding
  // Decode from the block's start up to p with the whole block in one
  // 128-bit value (decode_in_block). Positions are code boundaries; the
  // bound on the loop only guards a position that is not one.
  const uint8_t* q = r.bits.begin + b / 8;
  uint64_t hi = 0, lo = 0;
  for (int i = 0; i < 8; ++i) hi = (hi << 8) | q[i];
  for (int i = 8; i < 16; ++i) lo = (lo << 8) | q[i];
  const unsigned __int128 block = (static_cast<unsigned __int128>(hi) << 64) | lo;
  const uint32_t target = p - b, stop = r.block_end - b;
  uint32_t at = 0, k = 0, h = 0;
  uint8_t prev = 0;
  start_at_middle(r.text->block_states, b, target, at, k, h, prev);
  const ContextDecodeTable* tables = r.text->tables;
  while (at < target && at < stop) {
    const uint32_t context = k == 0 ? kInitialContext : k < 3 ? kOrder1Context + prev : (h & 4095);
    uint32_t len;
    const uint8_t c = decode_in_block(tables, block, at, context, len);
    at += len;
    h = h * 32 + c;
    prev = c;
    ++k;
  }
  bit_reader_seek(r.bits, r.bits.begin, r.bits.end, b + at);
  r.block_hash = h;
  r.block_index = k;
  r.prev = prev;
}

void compact_seek_lanes(CompactReader* r, const uint32_t* positions) {
  // The decode of compact_seek, one code per lane in turn: the lanes'
  // chains of table look-ups overlap.
  unsigned __int128 block[kSeekLanes];
  uint32_t base[kSeekLanes], target[kSeekLanes], at[kSeekLanes], k[kSeekLanes], h[kSeekLanes];
  uint8_t prev[kSeekLanes];
  uint32_t seeking = 0;  // lanes to be put at their decoded places, as a bit set
  for (uint32_t q = 0; q < kSeekLanes; ++q) {
    CompactReader& x = r[q];
    uint32_t p = positions[q];
    if (p >= x.text->bit_length) p -= x.text->bit_length;
    const uint32_t b = p & ~uint32_t(kBlockBits - 1);
    x.block_end = compact_block_end(x.bits.begin, b);
    x.block_hash = 0;
    x.block_index = 0;
    x.prev = 0;
    base[q] = b;
    at[q] = k[q] = h[q] = 0;
    prev[q] = 0;
    target[q] = 0;
    block[q] = 0;
    if (p == x.block_end || (x.text->runs.count && run_seek(x, p))) {
      if (p == x.block_end) bit_reader_seek(x.bits, x.bits.begin, x.bits.end, p);
      continue;
    }
    const uint8_t* bytes = x.bits.begin + b / 8;
    uint64_t hi = 0, lo = 0;
    for (int i = 0; i < 8; ++i) hi = (hi << 8) | bytes[i];
    for (int i = 8; i < 16; ++i) lo = (lo << 8) | bytes[i];
    block[q] = (static_cast<unsigned __int128>(hi) << 64) | lo;
    target[q] = std::min(p - b, x.block_end - b);
    start_at_middle(r[q].text->block_states, b, target[q], at[q], k[q], h[q], prev[q]);
    seeking |= 1u << q;
  }
  const ContextDecodeTable* tables = r[0].text->tables;  // the lanes read one text
  uint32_t open = 0;                                     // lanes still decoding
  for (uint32_t q = 0; q < kSeekLanes; ++q)
    if (at[q] < target[q]) open |= 1u << q;
  while (open) {
    for (uint32_t q = 0; q < kSeekLanes; ++q) {
      if (!(open >> q & 1)) continue;
      const uint32_t context = k[q] == 0  ? kInitialContext
                               : k[q] < 3 ? kOrder1Context + prev[q]
                                          : (h[q] & 4095);
      uint32_t len;
      const uint8_t c = decode_in_block(tables, block[q], at[q], context, len);
      at[q] += len;
      h[q] = h[q] * 32 + c;
      prev[q] = c;
      ++k[q];
      if (at[q] >= target[q]) open &= ~(1u << q);
    }
  }
  for (uint32_t q = 0; q < kSeekLanes; ++q) {
    if (!(seeking >> q & 1)) continue;
    CompactReader& x = r[q];
    bit_reader_seek(x.bits, x.bits.begin, x.bits.end, base[q] + at[q]);
    x.block_hash = h[q];
    x.block_index = k[q];
    x.prev = prev[q];
  }
}

void compact_resume(CompactReader& r, const ReaderMark& m) {
  // A mark's position lies in the block whose codes it reads: after the
  // block's last code it is that block's terminator position, and a reader
  // that moved on stands at the next block's start with a fresh state.
  r.block_end = compact_block_end(r.bits.begin, m.position & ~uint32_t(kBlockBits - 1));
  bit_reader_seek(r.bits, r.bits.begin, r.bits.end, m.position);
  r.block_hash = m.block_hash;
  r.block_index = m.block_index;
  r.prev = uint8_t(m.prev);
}

namespace {

// The len-bit code at bit p, repeated per_word times from the top of a word.
inline uint64_t code_pattern(const uint8_t* text, uint32_t p, uint32_t len, uint32_t per_word) {
  const uint64_t code = compact_bits_at(text, p) >> (64 - len);
  uint64_t pattern = 0;
  for (uint32_t j = 0; j < per_word; ++j) pattern |= code << (64 - len * (j + 1));
  return pattern;
}

// How many copies, at most `limit`, of the `len`-bit code whose copies fill
// `pattern` (`per_word` of them, from its top bit) follow bit position p.
inline uint32_t count_copies(const uint8_t* text, uint32_t p, uint64_t pattern, uint32_t len,
                             uint32_t per_word, uint32_t limit) {
  uint32_t total = 0;
  while (total < limit) {
    const uint64_t x = compact_bits_at(text, p) ^ pattern;
    uint32_t copies = x ? uint32_t(__builtin_clzll(x)) / len : per_word;
    if (copies > per_word) copies = per_word;
    total += copies;
    if (copies < per_word) break;
    p += per_word * len;
  }
  return total < limit ? total : limit;
}

// The context that the repeated symbol c leaves unchanged: after three
// copies of c the hash's low 12 bits are 1057 c (mod 4096), and one more
// copy keeps them there.
inline uint32_t run_context(uint32_t c) { return (c * 1057u) & 4095u; }

inline void skip_copies(CompactReader& r, uint32_t copies, uint32_t len) {
  bit_reader_seek(r.bits, r.bits.begin, r.bits.end, uint64_t(compact_position(r)) + uint64_t(copies) * len);
  r.block_index += copies;  // the hash's low 12 bits and prev stay as they are
}

// How many leading bits of the text from bit positions p and q agree, at most `limit`.
inline uint32_t common_bits(const uint8_t* text, uint32_t p, uint32_t q, uint32_t limit) {
  uint32_t same = 0;
  while (same < limit) {
    const uint64_t x = compact_bits_at(text, p + same) ^ compact_bits_at(text, q + same);
    if (x) {
      same += uint32_t(__builtin_clzll(x));
      break;
    }
    same += 64;
  }
  return same < limit ? same : limit;
}

// Moves a reader `bits` ahead over `symbols` codes after which its hash's
// low 12 bits are `hash` (the block's other state stays valid: prev is only
// read in a block's first three codes).
inline void pass_codes(CompactReader& r, uint32_t bits, uint32_t symbols, uint32_t hash) {
  bit_reader_seek(r.bits, r.bits.begin, r.bits.end, uint64_t(compact_position(r)) + bits);
  r.block_index += symbols;
  r.block_hash = hash;
}

// Differences nearer than this many bits are left to the symbol by symbol
// comparison, which reads both readers once anyway.
constexpr uint32_t kNearBits = 24;

}  // namespace

int32_t compare_readers(CompactReader& a, CompactReader& b, uint32_t count, uint32_t* matched) {
  const uint8_t* text = a.bits.begin;
  uint32_t i = 0;
  uint32_t bits_from = 0;  // no code bits are compared before reader a passes this position
  while (i < count) {
    const uint32_t pa = compact_position(a), pb = compact_position(b);
    // The hashed context of the next code, when that code is read in the
    // current block (otherwise 4096, never a run context).
    const uint32_t ca = pa < a.block_end && a.block_index >= 3 ? (a.block_hash & 4095) : 4096;
    const uint32_t cb = pb < b.block_end && b.block_index >= 3 ? (b.block_hash & 4095) : 4096;
    if (ca == cb && ca != 4096 && pa >= bits_from && a.text->block_states.count &&
        ca != run_context(a.prev)) {
      // Both read their next codes in the same context: they decode the same
      // symbols exactly as far as their code bits agree, up to the first
      // block end of either.
      const uint32_t da = a.block_end - pa, db = b.block_end - pb;
      const uint32_t d = da < db ? da : db;
      const uint32_t same = common_bits(text, pa, pb, d);
      if (same == d) {
        const CompactReader& e = da <= db ? a : b;  // the one whose block ends there
        const uint64_t state = block_state_at(a.text->block_states, compact_position(e) / kBlockBits);
        const uint32_t total = end_symbols(state);
        if (total > e.block_index && total - e.block_index <= count - i) {
          const uint32_t passed = total - e.block_index, hash = end_hash(state);
          pass_codes(a, d, passed, hash);
          pass_codes(b, d, passed, hash);
          i += passed;
          continue;
        }
        bits_from = pa + d;
      } else if (same >= kNearBits) {
        // Decode a alone up to the code that holds the first differing bit;
        // b has the same codes before it.
        const uint32_t stop = pa + same;
        uint32_t equal = 0;
        for (;;) {
          const ReaderMark before = compact_mark(a);
          const int32_t x = compact_next(a);
          if (compact_position(a) > stop) {
            pass_codes(b, before.position - pa, equal, before.block_hash);
            const int32_t y = compact_next(b);
            if (x != y) {
              if (matched) *matched = i + equal;
              return x - y;
            }
            ++equal;  // never, for codes of one prefix code; kept exact regardless
            break;
          }
          ++equal;
          if (i + equal == count) {
            pass_codes(b, compact_position(a) - pa, equal, a.block_hash);
            break;
          }
        }
        i += equal;
        continue;
      } else {
        bits_from = pa + d;
      }
    }
    const int32_t x = compact_next(a), y = compact_next(b);
    if (x != y) {
      if (matched) *matched = i;
      return x - y;
    }
    ++i;
    const uint32_t fixed = run_context(uint32_t(x));
    if (ca != fixed || cb != fixed || i == count) continue;
    if (a.text->runs.count) {
      // Both inside recorded stretches of x: jump over the copies both
      // still have, whole blocks at once.
      const RunStretch *sa = nullptr, *sb = nullptr;
      const uint32_t ra = run_remaining(a, uint8_t(x), sa);
      const uint32_t rb = ra ? run_remaining(b, uint8_t(x), sb) : 0;
      if (rb) {
        const uint32_t step = std::min(count - i, std::min(ra, rb));
        run_advance(a, *sa, step);
        run_advance(b, *sb, step);
        i += step;
        continue;
      }
    }
    // Both readers decoded x in the context x keeps: the code just read is
    // x's code there, and each further copy of it decodes to x again, up to
    // the block's end.
    const uint32_t len = compact_position(a) - pa;
    if (len > 16) continue;
    const uint32_t per_word = 64 / len;
    const uint64_t pattern = code_pattern(text, pa, len, per_word);
    const uint32_t qa = compact_position(a), qb = compact_position(b);
    uint32_t limit = count - i;
    limit = std::min(limit, (a.block_end - qa) / len);
    limit = std::min(limit, (b.block_end - qb) / len);
    if (limit == 0) continue;
    uint32_t copies = count_copies(text, qa, pattern, len, per_word, limit);
    if (copies == 0) continue;
    copies = count_copies(text, qb, pattern, len, per_word, copies);
    if (copies == 0) continue;
    skip_copies(a, copies, len);
    skip_copies(b, copies, len);
    i += copies;
  }
  if (matched) *matched = count;
  return 0;
}

void compact_skip(CompactReader& r, uint32_t count) {
  const uint8_t* text = r.bits.begin;
  uint32_t i = 0;
  while (i < count) {
    const uint32_t p = compact_position(r);
    const uint32_t c = p < r.block_end && r.block_index >= 3 ? (r.block_hash & 4095) : 4096;
    const uint32_t x = compact_next(r);
    ++i;
    if (c != run_context(x) || i == count) continue;
    if (r.text->runs.count) {
      const RunStretch* s = nullptr;
      if (const uint32_t rest = run_remaining(r, uint8_t(x), s)) {
        const uint32_t step = std::min(count - i, rest);
        run_advance(r, *s, step);
        i += step;
        continue;
      }
    }
    // x was read in the context it keeps: further copies of its code decode
    // to x again, up to the block's end (as in compare_readers).
    const uint32_t len = compact_position(r) - p;
    if (len > 16) continue;
    const uint32_t per_word = 64 / len;
    const uint64_t pattern = code_pattern(text, p, len, per_word);
    const uint32_t q = compact_position(r);
    const uint32_t limit = std::min(count - i, (r.block_end - q) / len);
    if (limit == 0) continue;
    const uint32_t copies = count_copies(text, q, pattern, len, per_word, limit);
    if (copies == 0) continue;
    skip_copies(r, copies, len);
    i += copies;
  }
}

}  // namespace scrimp
