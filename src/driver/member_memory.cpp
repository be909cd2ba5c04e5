#include "driver/member_memory.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/run_state.h"

namespace scrimp {

namespace {

// The first number on the line of `file` that starts with `key`; 0 if none.
uint64_t number_after(const char* file, const char* key) {
  std::FILE* f = std::fopen(file, "r");
  if (!f) return 0;
  char line[256];
  unsigned long long value = 0;
  const size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f))
    if (std::strncmp(line, key, n) == 0 && std::sscanf(line + n, "%llu", &value) == 1) break;
  std::fclose(f);
  return value;
}

// A cgroup v2 file holding one number ("max" for none); 0 when absent.
uint64_t cgroup_value(const char* file) {
  std::FILE* f = std::fopen(file, "r");
  if (!f) return 0;
  unsigned long long value = 0;
  if (std::fscanf(f, "%llu", &value) != 1) value = 0;
  std::fclose(f);
  return value;
}

}  // namespace

uint64_t member_memory(uint64_t member_size, bool compact) {
  // Peaks measured on linux-6.1-core.tar (2 MB and 8 MB, -t4): the model
  // and the fixed buffers about 24 MB whatever the size; compact storage
  // 0.62 bytes a byte more (the compact text, the sort's work area, the
  // rank-coded store), plain storage 1.13. Rounded up.
  constexpr uint64_t kFixed = uint64_t(24) << 20;
  return kFixed + (compact ? member_size * 13 / 20 : member_size * 6 / 5);
}

uint32_t members_in_flight(size_t count, uint32_t threads, uint64_t member_size, bool compact,
                           uint64_t budget) {
  uint64_t most = std::min<uint64_t>({count, std::max(threads, 1u), RunState::kMaxMembersInFlight});
  if (budget)
    most = std::min<uint64_t>(most, std::max<uint64_t>(1, budget / member_memory(member_size, compact)));
  return uint32_t(std::max<uint64_t>(most, 1));
}

uint64_t default_memory_budget() {
  uint64_t available = number_after("/proc/meminfo", "MemAvailable:") * 1024;
  const uint64_t limit = cgroup_value("/sys/fs/cgroup/memory.max");
  const uint64_t used = cgroup_value("/sys/fs/cgroup/memory.current");
  if (limit && limit > used && (available == 0 || limit - used < available)) available = limit - used;
  return available;
}

}  // namespace scrimp
