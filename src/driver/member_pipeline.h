// The runs over a whole input: one stream, or a file of members
// (member_layout.h) for an input of 2^31 bytes or more or when a member size
// is asked for. Members are coded one after another, each a complete run of
// the stream pipelines over its slice.
#pragma once
#include "driver/run_context.h"

namespace scrimp {

// Compresses run.input as one stream (compress_file) or as members.
bool compress_input(RunContext& run);

// Restores a file of members or a single stream, whichever run.input is.
bool decompress_input(RunContext& run);

}  // namespace scrimp
