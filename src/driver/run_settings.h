// The settings of one run: what the command line chose (threads, storage mode,
// alphabet permutation) and what the pipelines report back (symbol count,
// space code).
#pragma once
#include <cstdint>

namespace scrimp {

struct RunSettings {
  uint32_t threads = 1;       // threads to use and to report; never 0 once the run starts
  uint32_t compact = 1;       // 0: plain in-memory storage; otherwise compact storage
  uint32_t symbol_count = 0;  // set by the pipeline: the number of BWT symbols (input length)
  uint32_t space_code = 0;    // set by the pipeline: the header's space code
  // Byte b of the uncompressed file is coded as permutation[b]; decompression
  // writes inverse_permutation[s] for every restored symbol s.
  uint8_t permutation[256];
  uint8_t inverse_permutation[256];
};

// Both tables to the identity.
void reset_permutation(RunSettings& settings);

}  // namespace scrimp
