// The order of work for compression: load the text, sort it into the BWT
// through the fast model into the output file, read that back into the
// in-memory BWT, then rewrite the output with the final format.
#pragma once
#include "driver/run_context.h"

namespace scrimp {

// Compresses run.input (run.input_length bytes, 1 <= length < 2^31) into
// run.output, which is created empty and is a regular file. Sets
// settings->symbol_count and space_code for the report. Returns false with
// run.error set when the input cannot be read as the bytes it had at the
// start (check_input_pass) or the output cannot be written.
bool compress_file(RunContext& run);

}  // namespace scrimp
