// Loading the input for the sort: the compact text (order-2 context Huffman
// codes in independently decodable 128-bit blocks, the input read three
// times from the file and never held as bytes) or the plain buffer (the
// permuted input, reversed, with guard room on both sides).
#pragma once
#include <cstdint>
#include <cstdio>

#include "base/input_pass.h"
#include "entropy/huffman.h"
#include "text/block_states.h"
#include "text/compact_runs.h"

namespace scrimp {

// Context numbers of the compaction.
constexpr uint32_t kContextCount = 4353;
constexpr uint32_t kOrder1Context = 4096;   // + previous symbol
constexpr uint32_t kInitialContext = 4352;  // first symbol of every block
constexpr uint32_t kBlockBits = 128;
// Limit on the compact text's length: positions are 32-bit and 2^32 - 1
// marks an open bound, so the text stays below 2^32 bits with a block to
// spare.
constexpr uint64_t kCompactBitLimit = (uint64_t(1) << 32) - 2 * kBlockBits;

// A loaded text: `data` is the first text byte (16-byte aligned), `block`
// what allocate returned (to be released).
struct TextBuffer {
  void* block = nullptr;
  uint8_t* data = nullptr;
  InputPassStatus problem = INPUT_PASS_OK;  // what went wrong on read_error
};

// The compact text of one run: the code stream, its length, the decode table
// of every context, and while it is sorted its long runs and block states.
// compact_input fills it; release_compact_text frees all of it. Written
// before the sorter's threads start, only read while they run.
struct CompactText {
  TextBuffer buffer;                     // buffer.data: the stream's first byte
  uint32_t bit_length = 0;               // a multiple of 128
  ContextDecodeTable* tables = nullptr;  // kContextCount of them, on zero pages
  CompactRuns runs;
  BlockStates block_states;
};
void release_compact_text(CompactText& text);

enum class LoadStatus {
  ok,
  read_error,  // the file could not be read as its n bytes: see TextBuffer::problem
  too_long,    // the compact text would not fit 32-bit bit positions: use plain mode
};

// Stores the permuted input of n >= 1 bytes as the compact text. The file is
// read from its start three times. On failure nothing is left allocated.
// On too_long the caller should print a one-line note and load the plain
// text instead (the compressed file does not depend on the mode).
LoadStatus compact_input(std::FILE* input, uint32_t n, const uint8_t* permutation, CompactText& out);

// Reads the input of n >= 1 bytes into a buffer with at least 4096 free bytes
// before and after it (allocation of n + 8207 bytes), permutes and reverses it.
LoadStatus load_plain_input(std::FILE* input, uint32_t n, const uint8_t* permutation, TextBuffer& out);

// Bytes of the plain buffer's allocation for n input bytes, and where the text
// starts in it.
constexpr uint64_t plain_buffer_bytes(uint32_t n) { return uint64_t(n) + 8207; }
uint8_t* plain_text_start(void* block);

}  // namespace scrimp
