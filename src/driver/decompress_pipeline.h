// The order of work for decompression: read the header, decode the BWT into
// the in-memory store, invert it and write the restored bytes.
#pragma once
#include "driver/run_context.h"

namespace scrimp {

// Restores run.input (run.input_length >= 1 bytes) into run.output, which may
// be a regular file, a pipe or a device; counts the bytes written in
// run.output_bytes. Sets settings->symbol_count and space_code from the
// header. A file that ends inside its header gives an empty output and true.
// Returns false with run.error set on a failure.
bool decompress_file(RunContext& run);

}  // namespace scrimp
