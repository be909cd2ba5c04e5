/*
 * Fills the two byte tables of a run's settings, with the identity or from a file. Loading gathers
 * the file in a local table and touches the settings only after the length and repeat checks, so a
 * failed load leaves the earlier tables in force.
 */
#include "driver/permutation.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace scrimp {

void reset_permutation(RunSettings& settings) {
  for (int b = 0; b < 256; ++b) {
    settings.permutation[b] = static_cast<uint8_t>(b);
    settings.inverse_permutation[b] = static_cast<uint8_t>(b);
  }
}

PermutationStatus load_permutation(const char* path, RunSettings& settings) {
  std::FILE* f = std::fopen(path, "rb");
  if (!f) return PERMUTATION_CANNOT_OPEN;
  uint8_t table[256];
  int got = 0;
  for (int c; got < 256 && (c = std::fgetc(f)) != EOF; ++got) table[got] = static_cast<uint8_t>(c);
  const bool read_failed = std::ferror(f) != 0;
  // fclose may change errno, so the read's value is kept for the caller.
  const int error = errno;
  std::fclose(f);
  if (read_failed) {
    errno = error;
    return PERMUTATION_CANNOT_READ;
  }
  if (got < 256) return PERMUTATION_TOO_SHORT;
  // 256 values without a repeat must cover 0 to 255, so finding no duplicate proves the table
  // invertible.
  bool seen[256] = {};
  for (uint8_t v : table) {
    if (seen[v]) return PERMUTATION_NOT_BIJECTIVE;
    seen[v] = true;
  }
  std::memcpy(settings.permutation, table, 256);
  for (int b = 0; b < 256; ++b) settings.inverse_permutation[table[b]] = static_cast<uint8_t>(b);
  return PERMUTATION_OK;
}

}  // namespace scrimp
