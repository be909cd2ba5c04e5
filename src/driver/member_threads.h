// The threads a member takes when it starts beside others: a share of the
// threads no member holds, in proportion to the members' sizes, so that the
// largest get the spare ones. The file never depends on it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace scrimp {

// The share of sizes[0] when `free` threads go to the `n` members of
// `sizes` (those starting now, in order): each at least one, the rest by
// size with the largest remainders first (earlier members first on a tie).
// `free` is at least `n`; n 1 takes them all.
uint32_t member_threads(uint32_t free, const uint64_t* sizes, size_t n);

}  // namespace scrimp
