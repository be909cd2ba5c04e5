#include "entropy/huffman.h"

#include <cstring>

namespace scrimp {

namespace {

template <typename Table>
uint8_t decode_long_code(BitReader& r, const Table& t) {
  // Take the next 31 bits as a window and consume them.
  uint32_t window;
  if (r.count >= 31) {
    window = (r.acc >> (r.count - 31)) & 0x7FFFFFFFu;
    r.count -= 31;
  } else {
    // count is 8..30: the rest of the window comes from the next word,
    // which becomes the accumulator with count + 1 bits still unread.
    uint32_t word = reader_word(r);
    window = ((r.acc << (31 - r.count)) | (word >> (r.count + 1))) & 0x7FFFFFFFu;
    r.acc = word;
    r.count += 1;
    r.cur += 4;
  }
  // The code is longer than 8 bits; find its length. The longest length in
  // use has first_code 0, so the search stops there at the latest.
  uint32_t len = 9;
  while (len < 31 && (window >> (31 - len)) < t.first_code[len]) ++len;
  uint32_t value = window >> (31 - len);
  uint8_t symbol = t.symbols[(value - t.first_code[len] + t.first_index[len]) & 255];
  // Give back the window bits the code did not use.
  r.count += 31 - len;
  if (r.count > 32) {
    // Some of them were in the accumulator that the word load replaced:
    // reposition the reader from its absolute bit position.
    uint64_t p = 8 * uint64_t(r.cur - r.begin) - r.count;
    r.cur = r.begin + p / 8;
    r.count = 0;
    r.acc = 0;
    uint32_t offset = static_cast<uint32_t>(p % 8);
    if (offset) {
      r.acc = reader_byte(r);
      r.count = 8 - offset;
      ++r.cur;
    }
  }
  return symbol;
}

}  // namespace

uint8_t decode_long_symbol(BitReader& r, const DecodeTable& t) { return decode_long_code(r, t); }
uint8_t decode_long_symbol(BitReader& r, const ContextDecodeTable& t) { return decode_long_code(r, t); }

void shell_sort(uint32_t* keys, uint32_t n) {
  static constexpr uint32_t kGaps[4] = {1, 5, 23, 71};
  int g = 3;
  while (g > 0 && kGaps[g] >= n) --g;
  for (; g >= 0; --g) {
    uint32_t gap = kGaps[g];
    for (uint32_t i = gap; i < n; ++i) {
      uint32_t key = keys[i];
      uint32_t j = i;
      while (j >= gap && keys[j - gap] > key) {
        keys[j] = keys[j - gap];
        j -= gap;
      }
      keys[j] = key;
    }
  }
}

void order_by_length(const uint8_t* lengths, uint8_t* list, uint32_t n) {
  uint32_t keys[256];
  for (uint32_t i = 0; i < n; ++i) keys[i] = uint32_t(lengths[list[i]]) * 256 + list[i];
  shell_sort(keys, n);
  for (uint32_t i = 0; i < n; ++i) list[i] = static_cast<uint8_t>(keys[n - 1 - i]);
}

namespace {

// Canonical codes from table.length: in canonical order the first symbol
// gets code 0 and each next one (previous code + 1) >> (length difference).
void assign_canonical(CodeTable& table) {
  uint8_t list[256];
  uint32_t n = 0;
  for (int s = 255; s >= 0; --s)
    if (table.length[s]) list[n++] = static_cast<uint8_t>(s);
  std::memset(table.code, 0, sizeof table.code);
  if (n == 0) return;
  order_by_length(table.length, list, n);
  uint32_t code = 0;
  uint32_t prev_len = table.length[list[0]];
  table.code[list[0]] = 0;
  for (uint32_t i = 1; i < n; ++i) {
    uint32_t len = table.length[list[i]];
    code = (code + 1) >> (prev_len - len);
    table.code[list[i]] = static_cast<uint8_t>(code);
    prev_len = len;
  }
}

// Combines the n weights (ascending) into a tree in place and leaves the
// depth of each internal node in w[0..n-2]; returns the longest code length.
uint32_t combine_and_measure(uint32_t* w, uint32_t n) {
  w[0] += w[1];
  uint32_t root = 0, leaf = 2;
  for (uint32_t next = 1; next + 1 < n; ++next) {
    if (leaf >= n || w[root] < w[leaf]) {
      w[next] = w[root];
      w[root++] = next;
    } else {
      w[next] = w[leaf++];
    }
    if (leaf >= n || (root < next && w[root] < w[leaf])) {
      w[next] += w[root];
      w[root++] = next;
    } else {
      w[next] += w[leaf++];
    }
  }
  w[n - 2] = 0;
  for (int i = int(n) - 3; i >= 0; --i) w[i] = w[w[i]] + 1;
  return w[0] + 1;
}

// Turns the internal-node depths into leaf depths: w[i] becomes the code
// length of the i-th weight.
void leaf_depths(uint32_t* w, uint32_t n) {
  uint32_t avail = 1, used = 0, depth = 0;
  int root = int(n) - 2;
  int next = int(n) - 1;
  while (avail > 0) {
    while (root >= 0 && w[root] == depth) {
      ++used;
      --root;
    }
    while (avail > used) {
      w[next--] = depth;
      --avail;
    }
    avail = 2 * used;
    ++depth;
    used = 0;
  }
}

}  // namespace

uint32_t build_code_lengths(CodeTable& table, const uint32_t* counts, uint32_t limit) {
  uint32_t keys[256];
  uint32_t n = 0;
  for (int s = 255; s >= 0; --s)
    if (counts[s]) keys[n++] = counts[s] * 256 + uint32_t(s);  // counts < 2^24
  shell_sort(keys, n);
  std::memset(table.length, 0, sizeof table.length);
  if (n == 0) {
    std::memset(table.code, 0, sizeof table.code);
    return 0;
  }
  uint8_t symbols[256];
  for (uint32_t i = 0; i < n; ++i) symbols[i] = static_cast<uint8_t>(keys[i]);
  if (n <= 2) {
    for (uint32_t i = 0; i < n; ++i) table.length[symbols[i]] = 1;
  } else {
    uint32_t ref[256], w[256];
    for (uint32_t i = 0; i < n; ++i) ref[i] = w[i] = counts[symbols[i]];
    uint32_t longest = combine_and_measure(w, n);
    while (longest > limit) {
      // Divide every weight by 2^s, rounding up so none becomes 0, and
      // build again with the list in the same order. Weights below 2^24
      // are all 1 once s reaches 24, so a larger s changes nothing.
      uint32_t s = longest - limit;
      if (s > 31) s = 31;
      bool changed = false;
      for (uint32_t i = 0; i < n; ++i) {
        uint32_t v = uint32_t((uint64_t(ref[i]) + (uint64_t(1) << s) - 1) >> s);
        changed |= v != ref[i];
        ref[i] = w[i] = v;
      }
      longest = combine_and_measure(w, n);
      if (!changed) break;  // a limit below log2(n) cannot be met
    }
    leaf_depths(w, n);
    for (uint32_t i = 0; i < n; ++i) table.length[symbols[i]] = static_cast<uint8_t>(w[i]);
  }
  assign_canonical(table);
  return n;
}

void assign_codes(CodeTable& table, const uint8_t* lengths, uint32_t n) {
  std::memset(table.length, 0, sizeof table.length);
  for (uint32_t s = 0; s < n && s < 256; ++s) table.length[s] = lengths[s];
  assign_canonical(table);
}

void build_decode_table(DecodeTable& table, const uint8_t* lengths, uint32_t n) {
  // Cleared first, so that even an empty code leaves a table that decodes
  // without reading anything undefined.
  std::memset(&table, 0, sizeof table);
  if (n > 256) n = 256;
  uint8_t list[256];
  uint32_t listed = 0;
  uint32_t per_length[32] = {};
  for (int s = int(n) - 1; s >= 0; --s) {
    if (lengths[s]) {
      list[listed++] = static_cast<uint8_t>(s);
      ++per_length[lengths[s] & 31];
    }
  }
  if (listed == 0) return;
  order_by_length(lengths, list, listed);
  std::memcpy(table.symbols, list, listed);

  uint32_t longest = lengths[list[0]] & 31;
  uint32_t code = 0, position = 0;
  for (int len = int(longest); len >= 0; --len) {
    table.first_code[len] = static_cast<uint8_t>(code);
    table.first_index[len] = static_cast<uint8_t>(position);
    position += per_length[len];
    code = (code + per_length[len]) >> 1;
  }

  uint32_t j = 1;
  for (int p = 255; p >= 0; --p) {
    while (j <= 8 && (uint32_t(p) >> (8 - j)) < table.first_code[j]) ++j;
    table.prefix_length[p] = static_cast<uint8_t>(j);
  }
}

void build_prefix_table(PrefixDecodeTable& prefix, const DecodeTable& table) {
  for (uint32_t p = 0; p < 256; ++p) {
    const uint32_t len = table.prefix_length[p];
    if (len > 8) {
      prefix.entries[p] = kPrefixLongCode;
      continue;
    }
    const uint8_t symbol =
        table.symbols[((p >> (8 - len)) - table.first_code[len] + table.first_index[len]) & 255];
    prefix.entries[p] = uint16_t(len << 8 | symbol);
  }
}

void build_context_table(ContextDecodeTable& context, const DecodeTable& table) {
  build_prefix_table(context.prefix, table);
  std::memcpy(context.symbols, table.symbols, sizeof context.symbols);
  std::memcpy(context.first_code, table.first_code, sizeof context.first_code);
  std::memcpy(context.first_index, table.first_index, sizeof context.first_index);
}

void scale_counts(uint32_t* counts, uint32_t limit) {
  for (;;) {
    bool over = false;
    for (int s = 0; s < 256; ++s) over |= counts[s] > limit;
    if (!over) return;
    for (int s = 0; s < 256; ++s) counts[s] -= counts[s] >> 1;
  }
}

uint64_t coded_bits(const uint8_t* lengths, const uint32_t* counts) {
  uint64_t bits = 0;
  for (int s = 0; s < 256; ++s) bits += uint64_t(lengths[s]) * counts[s];
  return bits;
}

void find_top_two(const uint32_t* counts, uint8_t& top_symbol, uint8_t& second_symbol) {
  uint32_t top = 0, second = 1;
  if (counts[0] < counts[1]) {
    top = 1;
    second = 0;
  }
  for (uint32_t s = 2; s < 256; ++s) {
    if (counts[s] > counts[top]) {
      second = top;
      top = s;
    } else if (counts[s] > counts[second]) {
      second = s;
    }
  }
  top_symbol = static_cast<uint8_t>(top);
  second_symbol = static_cast<uint8_t>(second);
}

}  // namespace scrimp
