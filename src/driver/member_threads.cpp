#include "driver/member_threads.h"

#include <algorithm>
#include <vector>

namespace scrimp {

uint32_t member_threads(uint32_t free, const uint64_t* sizes, size_t n) {
  if (n <= 1) return std::max(free, 1u);
  if (free <= n) return 1;
  long double all = 0;
  for (size_t k = 0; k < n; ++k) all += (long double)sizes[k];
  if (all <= 0) return free / uint32_t(n) + (free % n ? 1 : 0);
  // Each member's quota of the threads; one each first, then the whole
  // parts above one, then the remaining threads by the largest remainder.
  std::vector<long double> quota(n);
  std::vector<uint32_t> share(n);
  uint32_t given = 0;
  for (size_t k = 0; k < n; ++k) {
    quota[k] = (long double)free * (long double)sizes[k] / all;
    share[k] = std::max<uint32_t>(1, uint32_t(quota[k]));
    given += share[k];
  }
  // Rounding up to one may give more than there are: take back from the
  // largest shares (the last of them first).
  while (given > free) {
    size_t most = 0;
    for (size_t k = 0; k < n; ++k)
      if (share[k] >= share[most]) most = k;
    --share[most];
    --given;
  }
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return quota[a] - share[a] > quota[b] - share[b]; });
  for (size_t k = 0; given < free; k = (k + 1) % n) {
    ++share[order[k]];
    ++given;
  }
  return share[0];
}

}  // namespace scrimp
