// The alphabet permutation file: 256 bytes, byte b of the input is coded as
// the b-th byte of the file. The table must be a permutation of 0..255, or an
// archive made with it could never be restored.
#pragma once
#include "driver/run_settings.h"

namespace scrimp {

enum PermutationStatus {
  PERMUTATION_OK,
  PERMUTATION_CANNOT_OPEN,  // tables unchanged; errno tells why
  PERMUTATION_CANNOT_READ,  // opened, but a read failed (a directory, say); tables unchanged; errno tells why
  PERMUTATION_TOO_SHORT,    // fewer than 256 bytes; tables unchanged
  PERMUTATION_NOT_BIJECTIVE,  // some byte value repeats; tables unchanged
};

// Loads the file's first 256 bytes into settings.permutation and rebuilds the
// inverse. Bytes after the first 256 are ignored.
PermutationStatus load_permutation(const char* path, RunSettings& settings);

}  // namespace scrimp
