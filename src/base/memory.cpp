#include "base/memory.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/console.h"
#include "base/run_state.h"

namespace scrimp {

namespace {
const char* const kContactAddress = "scrimp-bugs@users.noreply.invalid";
}  // namespace

// Every block starts with this record, kBlockHeader bytes before what the
// caller gets: the run it was handed out for, its size for the accounts,
// and its place in the run's list, so that a run that stops early can
// release what it still holds. 64 bytes keep the caller's part at the
// platform allocator's alignment and on the same cache-line offset.
struct BlockHeader {
  BlockAccount* account;
  BlockHeader* prev;
  BlockHeader* next;
  size_t bytes;     // as accounted (a zero-page block: whole pages, with its header page)
  bool zero_pages;  // from mmap; released with munmap
};

namespace {

constexpr size_t kBlockHeader = 64;
static_assert(sizeof(BlockHeader) <= kBlockHeader);

size_t whole_pages(size_t size) { return (size + kPageBytes - 1) & ~(kPageBytes - 1); }

// Takes bytes from the run's budget; false when it would pass the limit.
bool charge(BlockAccount* to, BlockHeader* h) {
  h->account = to;
  if (!to) return true;
  BlockAccount& account = *to;
  std::lock_guard<std::mutex> hold(account.lock);
  if (account.limit && account.in_use + h->bytes > account.limit) return false;
  account.in_use += h->bytes;
  if (account.in_use > account.peak) account.peak = account.in_use;
  h->prev = nullptr;
  h->next = account.blocks;
  if (account.blocks) account.blocks->prev = h;
  account.blocks = h;
  return true;
}

void discharge(BlockHeader* h) {
  if (!h->account) return;
  BlockAccount& account = *h->account;
  std::lock_guard<std::mutex> hold(account.lock);
  account.in_use -= h->bytes;
  if (h->prev)
    h->prev->next = h->next;
  else
    account.blocks = h->next;
  if (h->next) h->next->prev = h->prev;
}

// Out of memory ends the run: the run's entry point catches this. Outside
// any run there is no one to catch it, and the process ends.
[[noreturn]] void out_of_memory(const BlockAccount* account) {
  if (!account) fatal(FATAL_OUT_OF_MEMORY);
  throw RunStop{StopReason::out_of_memory};
}

void free_block(BlockHeader* h) {
  if (h->zero_pages)
    munmap(h, h->bytes);
  else
    std::free(h);
}

}  // namespace

void* allocate(size_t size) {
  const size_t bytes = kBlockHeader + (size ? size : 1);
  BlockAccount* account = current_account();
  // The limit is checked before the platform is asked, so that a limit
  // below what the platform would give fails the same way every time.
  if (account && account->limit && bytes > account->limit) out_of_memory(account);
  auto* h = static_cast<BlockHeader*>(std::malloc(bytes));
  if (!h) out_of_memory(account);
  h->bytes = bytes;
  h->zero_pages = false;
  if (!charge(account, h)) {
    std::free(h);
    out_of_memory(account);
  }
  return reinterpret_cast<char*>(h) + kBlockHeader;
}

void release(void* block) {
  if (!block) return;
  auto* h = reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - kBlockHeader);
  discharge(h);
  std::free(h);
}

void* allocate_zero_pages(size_t size) {
  // One page in front holds the header, so the caller's part stays on a
  // page boundary; it is touched once and costs one page.
  const size_t bytes = kPageBytes + whole_pages(size ? size : 1);
  BlockAccount* account = current_account();
  if (account && account->limit && bytes > account->limit) out_of_memory(account);
  void* mapped = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) out_of_memory(account);
  auto* h = static_cast<BlockHeader*>(mapped);
  h->bytes = bytes;
  h->zero_pages = true;
  if (!charge(account, h)) {
    munmap(mapped, bytes);
    out_of_memory(account);
  }
  return static_cast<char*>(mapped) + kPageBytes;
}

void zero_pages(void* block, size_t offset, size_t size) {
  if (size == 0) return;
  // A private anonymous page handed back reads as zero at its next touch.
  if (madvise(static_cast<char*>(block) + offset, whole_pages(size), MADV_DONTNEED) != 0)
    std::memset(static_cast<char*>(block) + offset, 0, size);
}

void release_zero_pages(void* block, size_t) {
  if (!block) return;
  auto* h = reinterpret_cast<BlockHeader*>(static_cast<char*>(block) - kPageBytes);
  discharge(h);
  munmap(h, h->bytes);
}

uint32_t release_account_blocks(BlockAccount& account) {
  BlockHeader* h;
  {
    std::lock_guard<std::mutex> hold(account.lock);
    h = account.blocks;
    account.blocks = nullptr;
    account.in_use = 0;
  }
  uint32_t count = 0;
  while (h) {
    BlockHeader* next = h->next;
    free_block(h);
    h = next;
    ++count;
  }
  return count;
}

void print_fatal_message(std::FILE* to, uint32_t code) {
  if (code == FATAL_OUT_OF_MEMORY)
    std::fputs("out of mem\n", to);
  else
    std::fprintf(to, "error: %u! write to %s\n", code, kContactAddress);
}

void fatal(uint32_t code) {
  std::atomic<void (*)()>& hook = current_run().on_fatal;
  if (void (*cleanup)() = hook.exchange(nullptr, std::memory_order_acq_rel)) cleanup();
  print_fatal_message(console(), code);
  std::exit(-1);
}

}  // namespace scrimp
