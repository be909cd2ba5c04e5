/*
 * Rounds a range inward to page boundaries before discarding, so data sharing its edge pages
 * survives.
 */
#include "base/pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace scrimp {

void discard_pages(void* data, size_t bytes) {
  // With data at 4100 and 10000 bytes, begin is 8192 and end 12288: one page.
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kPageBytes - 1) & ~uintptr_t(kPageBytes - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~uintptr_t(kPageBytes - 1);
  if (end > begin) madvise(reinterpret_cast<void*>(begin), end - begin, MADV_DONTNEED);
}

}  // namespace scrimp
