/*
 * Wraps a caller's byte array in stdio streams so that the file-based decompression pipeline can
 * run on it unchanged. Input comes through a read-only fmemopen stream; output goes through a
 * cookie stream that appends to a string or discards. Settings and run context live on the stack
 * for one call, and their results are copied into the returned struct after the run.
 */
#include "driver/buffer_decode.h"

#include <cstdio>
#include <cstring>

#include "base/byte_stream.h"
#include "driver/decompress_pipeline.h"
#include "driver/file_layout.h"
#include "driver/run_context.h"
#include "driver/run_settings.h"

namespace scrimp {

namespace {

// The output handle: a stdio stream whose writes go to a string, or nowhere.
ssize_t write_to_string(void* cookie, const char* bytes, size_t size) {
  // A null cookie discards the bytes but still reports them as written, so stdio sees no short
  // write.
  if (cookie) static_cast<std::string*>(cookie)->append(bytes, size);
  return static_cast<ssize_t>(size);
}

std::FILE* open_output(std::string* output) {
  cookie_io_functions_t io{};
  io.write = write_to_string;
  return fopencookie(output, "wb", io);
}

}  // namespace

uint64_t declared_symbol_count(const uint8_t* data, size_t size) {
  // The varint of Header: acc = 64 + sum of ((b & 127) + [shift > 0]) << shift.
  uint64_t acc = 64;
  int shift = 0;
  // A header still unfinished after six bytes or at the end of data gives 0. Bytes 0x85 0x01 give
  // 64 + 5 + (2 << 7) = 325, so L = 325 >> 6 = 5.
  for (size_t i = 0; i < size && i < size_t(kMaxHeaderBytes); ++i) {
    acc += (uint64_t(data[i] & 127) + (shift > 0 ? 1 : 0)) << shift;
    if (data[i] < 128) return acc >> 6;
    shift += 7;
  }
  return 0;
}

BufferDecode decompress_buffer(const uint8_t* data, size_t size, uint32_t threads, bool compact,
                               std::string* output, RankCode* kept_code, RunState* state,
                               SymbolModel* kept_model, const uint8_t* permutation) {
  BufferDecode result;
  RunSettings settings;
  settings.threads = threads ? threads : 1;
  settings.compact = compact ? 1 : 0;
  reset_permutation(settings);
  if (permutation)
    for (uint32_t b = 0; b < 256; ++b) {
      settings.permutation[b] = permutation[b];
      // The restored text is written through the inverse table, so both directions must be set
      // together; the argument must map the 256 values one to one.
      settings.inverse_permutation[permutation[b]] = uint8_t(b);
    }

  RunContext run;
  run.model = kept_model;
  run.settings = &settings;
  run.rank_code = kept_code;
  run.input_path = "<buffer>";
  run.output_path = "<memory>";
  run.input_length = size;
  // Returns before fmemopen, which may refuse a size of zero.
  if (size == 0) {  // as the driver: an empty input restores nothing
    result.ok = true;
    return result;
  }
  run.input = fmemopen(const_cast<uint8_t*>(data), size, "rb");
  run.output = open_output(output);
  if (!run.input || !run.output) {
    if (run.input) std::fclose(run.input);
    if (run.output) std::fclose(run.output);
    result.error = "cannot open a memory stream";
    return result;
  }
  RunState own_state;
  result.ok = contained_run(run, false, state ? *state : own_state);
  result.stop = run.stop;
  // stdio may still hold the last bytes; the flush delivers them and can still turn success into
  // failure.
  if (result.ok && std::fflush(run.output) != 0) result.ok = record_failure(run, "cannot write <memory>");
  std::fclose(run.output);
  std::fclose(run.input);
  result.damaged = run.input_damaged;
  if (!result.ok) result.error = run.error;
  result.symbol_count = settings.symbol_count;
  result.output_bytes = run.output_bytes;
  return result;
}

}  // namespace scrimp
