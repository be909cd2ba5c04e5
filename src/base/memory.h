// The one allocation entry point and the one exit path for unrecoverable errors.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "base/pages.h"

namespace scrimp {

// Fatal error codes, printed as unsigned decimal numbers.
enum FatalCode : uint32_t {
  FATAL_OUT_OF_MEMORY = 100,
  FATAL_ABSTRACT_CALL = 22563525,
  FATAL_THREAD_START = 27856522,
  FATAL_REOPEN_PASS1 = 927852,
  FATAL_REOPEN_PASS2 = 927853,
  FATAL_REOPEN_WRITE = 58723,
};

// Returns size bytes from the platform allocator; never null (out of memory is fatal).
void* allocate(size_t size);
// Returns memory obtained from allocate; null is ignored.
void release(void* block);

// Large blocks of zero pages. The platform supplies each page when it is
// first touched, so a block takes memory only for the pages a run uses.
// Returns size bytes (rounded up to whole pages) on a page boundary, all
// zero; never null (out of memory is fatal).
void* allocate_zero_pages(size_t size);
// Makes bytes [offset, offset + size) of such a block zero again by handing
// their pages back: only pages that were touched cost anything, and they take
// no memory until touched again. offset and size are multiples of
// kPageBytes (size may run to the block's end).
void zero_pages(void* block, size_t offset, size_t size);
// Returns a block of allocate_zero_pages(size) to the platform; null is ignored.
void release_zero_pages(void* block, size_t size);
// The line of a fatal error's code: "out of mem" or "error: <code>! write
// to <address>".
void print_fatal_message(std::FILE* to, uint32_t code);

// Prints the code's message to the console stream and ends the process with
// status -1. Inside a run, out of memory does not come here: it stops the
// run (run_state.h). The run's on_fatal hook, if set, is called first, once.
[[noreturn]] void fatal(uint32_t code);

// A block from allocate that goes back when its holder goes out of scope.
class HeldBlock {
 public:
  explicit HeldBlock(size_t size) : block_(allocate(size)) {}
  ~HeldBlock() { release(block_); }
  HeldBlock(const HeldBlock&) = delete;
  HeldBlock& operator=(const HeldBlock&) = delete;
  template <typename T>
  T* as() const {
    return static_cast<T*>(block_);
  }

 private:
  void* block_;
};

// Rounds p up to the next multiple of alignment (a power of two).
template <typename T>
inline T* align_up(void* p, size_t alignment) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<T*>((v + alignment - 1) & ~(uintptr_t)(alignment - 1));
}

// Appends item to a growing array of plain records held in allocate'd
// memory, doubling it (from 64) when full. The caller releases items.
template <typename T>
inline void append_grown(T*& items, uint32_t& count, uint32_t& capacity, const T& item) {
  if (count == capacity) {
    const uint32_t grown = capacity ? 2 * capacity : 64;
    T* more = static_cast<T*>(allocate(size_t(grown) * sizeof(T)));
    if (count) std::memcpy(static_cast<void*>(more), items, size_t(count) * sizeof(T));
    release(items);
    items = more;
    capacity = grown;
  }
  items[count++] = item;
}

}  // namespace scrimp
