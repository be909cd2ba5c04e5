// Decompression of a compressed file held in memory, inside this process:
// the same pipeline as `scrimp d`, reading the bytes through a memory stream
// and collecting (or discarding) the restored bytes. Used by the damage
// tests and the decompression fuzz target, which must not start a process
// or create a file per input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/run_state.h"
#include "store/rank_code.h"

namespace scrimp {

struct BufferDecode {
  bool ok = false;                     // restored (the empty file restores nothing)
  bool damaged = false;                // the failure is a damaged input, reported as `scrimp d` would
  std::string error;                   // the message when !ok, as printed after "scrimp: "
  uint32_t symbol_count = 0;           // L from the header, 0 when there is none
  uint64_t output_bytes = 0;           // bytes restored (also when output is null)
  StopReason stop = StopReason::none;  // the run stopped early (out of memory, cancelled)
};

struct SymbolModel;

// Decompresses data[0..size) with `threads` threads (0 counts as 1) and the
// given storage mode, appending the restored bytes to *output when output is
// not null, as a run of `state` (one of its own when null). A caller that
// decodes many files may pass a rank code and a model it keeps: a file with
// the same code lengths as the last one it decoded then keeps its tables,
// and the model its pages. permutation: the 256-byte table the file was
// compressed with, or null.
BufferDecode decompress_buffer(const uint8_t* data, size_t size, uint32_t threads, bool compact,
                               std::string* output, RankCode* kept_code = nullptr, RunState* state = nullptr,
                               SymbolModel* kept_model = nullptr, const uint8_t* permutation = nullptr);

// L as declared by the header at the start of data, or 0 when there is no
// complete header (for callers that bound the memory of what they decode).
uint64_t declared_symbol_count(const uint8_t* data, size_t size);

}  // namespace scrimp
