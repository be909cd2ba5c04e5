// The threads a member takes when it starts beside others: a share of the
// threads no member holds, in proportion to the members' sizes, so that the
// largest get the spare ones. The file never depends on it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace scrimp {

// The share of sizes[0] when `free` threads go to the `n` members of
// `sizes` (those that could start now, in order): by size, the whole parts
// of their quotas first, then the threads left by the largest remainder
// (earlier members first on a tie); at least one. A member that starts
// last takes what is left. The caller starts no member while all threads
// are held and a member runs: a small member then waits for threads a
// larger one would have lacked.
uint32_t member_threads(uint32_t free, const uint64_t* sizes, size_t n);

}  // namespace scrimp
