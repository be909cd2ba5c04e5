// Returning the memory of a large table the run no longer reads to the
// system while keeping its address: the table reads as zeros afterwards,
// and its pages are supplied again, zeroed, when it is next written.
#pragma once
#include <cstddef>

namespace scrimp {

// Size of the pages that discard_pages and the zero-page blocks work in.
constexpr size_t kPageBytes = 4096;

// Discards the whole pages inside [data, data + bytes); the bytes of the
// partial pages at either end keep their values.
void discard_pages(void* data, size_t bytes);

}  // namespace scrimp
