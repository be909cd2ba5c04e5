// The one allocation entry point and the one exit path for unrecoverable errors.
#pragma once
#include <cstddef>
#include <cstdint>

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
// Prints the code's message to standard output and ends the process with status -1.
[[noreturn]] void fatal(uint32_t code);

// Rounds p up to the next multiple of alignment (a power of two).
template <typename T>
inline T* align_up(void* p, size_t alignment) {
  uintptr_t v = reinterpret_cast<uintptr_t>(p);
  return reinterpret_cast<T*>((v + alignment - 1) & ~(uintptr_t)(alignment - 1));
}

}  // namespace scrimp
