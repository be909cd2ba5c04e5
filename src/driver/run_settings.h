// The settings of one run: what the command line chose (threads, storage mode,
// alphabet permutation), two sort settings only tests set, and what the
// pipelines report back (symbol count, space code).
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
  // The sort's settings, for tests and the compression fuzz target (no
  // option sets them): 0 keeps the pipeline's own. sort_work is the work
  // area in entries, allocated at exactly that size in both storage modes
  // (below kMinSortWork the run fails unless the text is shorter than the
  // area). sort_long_run is the shortest run the sorter records (at least
  // 2). sort_small_cover, when set, ranks a sample of rotations for every
  // text long enough, over the small cover of order sort_small_cover - 1
  // (modulus 13 or 73), so that short texts reach the ranked comparisons.
  // None of them changes the output.
  uint32_t sort_work = 0;
  uint32_t sort_long_run = 0;
  uint32_t sort_small_cover = 0;
  // Members (-b): 0 compresses an input below 2^31 bytes as one stream and
  // a larger one in members of the default size; otherwise the member size
  // (the program takes 1 MiB to 256 MiB; tests set smaller ones).
  uint64_t member_size = 0;
  // Members in flight at the same time stay within this many bytes (-m;
  // member_memory.h); 0: the memory available to the process.
  uint64_t memory_budget = 0;
};

// Both tables to the identity.
void reset_permutation(RunSettings& settings);

}  // namespace scrimp
