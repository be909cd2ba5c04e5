#include "driver/member_threads.h"

#include <algorithm>
#include <vector>

namespace scrimp {

uint32_t member_threads(uint32_t free, const uint64_t* sizes, size_t n) {
  if (n <= 1) return std::max(free, 1u);
  if (free == 0) return 1;
  long double all = 0;
  for (size_t k = 0; k < n; ++k) all += (long double)sizes[k];
  // Each member's quota of the threads: the whole parts first, then the
  // threads left by the largest remainder. A member whose quota is below
  // its part of one thread gets none here: it waits for a member to finish.
  std::vector<long double> quota(n);
  std::vector<uint32_t> share(n);
  uint32_t given = 0;
  for (size_t k = 0; k < n; ++k) {
    quota[k] = all > 0 ? (long double)free * (long double)sizes[k] / all : (long double)free / n;
    share[k] = uint32_t(quota[k]);
    given += share[k];
  }
  std::vector<size_t> order(n);
  for (size_t k = 0; k < n; ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return quota[a] - share[a] > quota[b] - share[b]; });
  for (size_t k = 0; given < free && k < n; ++k) {
    ++share[order[k]];
    ++given;
  }
  return std::max(share[0], 1u);
}

}  // namespace scrimp
