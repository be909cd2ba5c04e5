// Compression of bytes held in memory, inside this process: the same
// pipeline as `scrimp e`, reading the bytes through a memory stream. Used by
// the compression fuzz target and its tests, which must not start a process
// per input.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "driver/run_settings.h"

namespace scrimp {

// Compresses data[0..size) (size >= 1) with the threads, storage mode,
// permutation and sort settings of `settings`, replacing *compressed with the
// file's bytes. Returns false with *error set when the run fails. The
// pipeline reads its output back between passes, so the output is a real
// temporary file; it is unlinked as soon as it is created and reached by its
// descriptor, so none is left behind, not even by a crash. Out of memory and
// the other fatal conditions still end the process, as in a run of the
// program.
bool compress_buffer(const uint8_t* data, size_t size, const RunSettings& settings, std::string* compressed,
                     std::string* error);

}  // namespace scrimp
