/*
 * Wraps malloc and free so that callers need no null check: a failed request goes to fatal, which
 * prints to console() and exits.
 */
#include "coding/memory.h"

#include <cstdio>
#include <cstdlib>

namespace scrimp {

namespace {
const char* const kContactAddress = "scrimp-bugs@users.noreply.invalid";
std::FILE* console_stream = nullptr;  // null: standard output
}  // namespace

std::FILE* console() { return console_stream ? console_stream : stdout; }
void set_console(std::FILE* stream) { console_stream = stream; }

void* allocate(size_t size) {
  // malloc(0) may return null, which would pass for exhaustion, so zero asks for one byte.
  void* block = std::malloc(size ? size : 1);
  if (!block) fatal(FATAL_OUT_OF_MEMORY);
  return block;
}

void release(void* block) { std::free(block); }

void fatal(uint32_t code) {
  if (code == FATAL_OUT_OF_MEMORY)
    std::fputs("out of mem\n", console());
  else
    std::fprintf(console(), "error: %u! write to %s\n", code, kContactAddress);
  // A POSIX parent sees -1 as 255.
  std::exit(-1);
}

}  // namespace scrimp
