// How many members a run codes at the same time: as many as its threads
// allow, within the memory it may take. The file never depends on it.
#pragma once
#include <cstddef>
#include <cstdint>

namespace scrimp {

// The peak memory of one member run of member_size bytes (compact or plain
// storage), from measured runs: the model's fixed part and what the text,
// the sort and the store take per byte.
uint64_t member_memory(uint64_t member_size, bool compact);

// Members in flight: at most `threads`, `count` and the records a run keeps
// for them (RunState::kMaxMembersInFlight), and as many as
// `budget` bytes hold (at least one); budget 0: no bound.
uint32_t members_in_flight(size_t count, uint32_t threads, uint64_t member_size, bool compact,
                           uint64_t budget);

// The memory a run may take when none is given: what the system has
// available (MemAvailable), or the cgroup's limit less its use where that
// is smaller; 0 when neither tells.
uint64_t default_memory_budget();

}  // namespace scrimp
