#include "base/memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "base/console.h"

namespace scrimp {

namespace {
const char* const kContactAddress = "scrimp-bugs@users.noreply.invalid";
}  // namespace

void* allocate(size_t size) {
  void* block = std::malloc(size ? size : 1);
  if (!block) fatal(FATAL_OUT_OF_MEMORY);
  return block;
}

void release(void* block) { std::free(block); }

namespace {
size_t whole_pages(size_t size) { return (size + kPageBytes - 1) & ~(kPageBytes - 1); }
}  // namespace

void* allocate_zero_pages(size_t size) {
  void* block = mmap(nullptr, whole_pages(size ? size : 1), PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) fatal(FATAL_OUT_OF_MEMORY);
  return block;
}

void zero_pages(void* block, size_t offset, size_t size) {
  if (size == 0) return;
  // A private anonymous page handed back reads as zero at its next touch.
  if (madvise(static_cast<char*>(block) + offset, whole_pages(size), MADV_DONTNEED) != 0)
    std::memset(static_cast<char*>(block) + offset, 0, size);
}

void release_zero_pages(void* block, size_t size) {
  if (block) munmap(block, whole_pages(size ? size : 1));
}

namespace {
std::atomic<void (*)()> fatal_cleanup{nullptr};
}  // namespace

void set_fatal_cleanup(void (*cleanup)()) { fatal_cleanup.store(cleanup, std::memory_order_release); }

void fatal(uint32_t code) {
  if (void (*cleanup)() = fatal_cleanup.exchange(nullptr, std::memory_order_acq_rel)) cleanup();
  if (code == FATAL_OUT_OF_MEMORY)
    std::fputs("out of mem\n", console());
  else
    std::fprintf(console(), "error: %u! write to %s\n", code, kContactAddress);
  std::exit(-1);
}

}  // namespace scrimp
