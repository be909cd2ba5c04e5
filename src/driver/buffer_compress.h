// Compression of bytes held in memory, inside this process: the same
// pipeline as `scrimp e`, reading the bytes through a memory stream. Used by
// the compression fuzz target and its tests, which must not start a process
// per input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/run_state.h"
#include "driver/run_settings.h"

namespace scrimp {

// Compresses data[0..size) (size >= 1) with the threads, storage mode,
// permutation and sort settings of `settings`, replacing *compressed with the
// file's bytes. Returns false with *error set when the run fails. The
// pipeline reads its output back between passes, so the output is a file:
// an anonymous memory file, gone with its descriptor. The run is a run of
// `state` (its memory limit, processors, cancellation; a state of its own
// when null): out of memory or a cancel ends it with `details->stop` set.
struct SymbolModel;

// What a caller may add to a run in memory, and learn from it beyond its
// message.
struct BufferRunDetails {
  SymbolModel* model = nullptr;        // a model kept from run to run (create_model)
  StopReason stop = StopReason::none;  // out: the run stopped early
  uint32_t internal_code = 0;          // out: an internal error's number
};

bool compress_buffer(const uint8_t* data, size_t size, const RunSettings& settings, std::string* compressed,
                     std::string* error, RunState* state = nullptr, BufferRunDetails* details = nullptr);

}  // namespace scrimp
