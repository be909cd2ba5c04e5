// Counters the phases of a run keep for a progress display. The thread that
// does the work stores how far it is with a relaxed store now and then (per
// block of positions, per group, per buffer); the display's thread only
// reads them, so the work pays nothing beyond those stores.
#pragma once
#include <atomic>
#include <cstdint>

namespace scrimp {

enum class Phase : uint32_t {
  none,
  reading,       // the input into memory (or a stream into its copy)
  sorting,       // the sort, emitting the transform
  reading_back,  // the intermediate stream, read back from the output
  coding,        // the transform through the context-mixing model
  decoding,      // the model decoding the transform
  inverting,     // the inverse transform, writing the output
};

struct Progress {
  std::atomic<Phase> phase{Phase::none};
  std::atomic<uint64_t> total{0};  // units of the phase; 0 when not known
  std::atomic<uint64_t> done{0};   // units done, set by the working thread
  // While a sort places one group of positions at a time: where the group
  // in hand ends (done jumps there when the group is emitted).
  std::atomic<uint64_t> reach{0};
  // A descriptor whose file offset counts the units done, for phases that
  // read a file through library calls with no counter of their own; -1 for
  // none. done is then added to that offset.
  std::atomic<int> follow{-1};
  // A phase that reads its data more than once (compaction reads the input
  // three times): which read is in hand, from 1, and how many there are;
  // both 0 for a phase read once. A new read starts the count again.
  std::atomic<uint32_t> pass{0};
  std::atomic<uint32_t> passes{0};
  // A run of members: the member in hand, from 1, and how many there are
  // (both 0 for one stream); the input bytes of the members before it and
  // of all of them. Every phase of each member counts its own units.
  std::atomic<uint32_t> member{0};
  std::atomic<uint32_t> members{0};
  std::atomic<uint64_t> members_done_bytes{0};
  std::atomic<uint64_t> members_bytes{0};
  // Members coded at the same time: as many as the run planned for (its
  // threads within its memory), and the most that ran at once.
  std::atomic<uint32_t> members_in_flight{0};
  std::atomic<uint32_t> most_in_flight{0};
};

// The record of the run the calling thread works for.
Progress& run_progress();

// Enters a phase of total units, none done: on the calling thread's record,
// or on `p`.
void progress_phase(Phase phase, uint64_t total, int follow = -1);
void progress_phase_of(Progress& p, Phase phase, uint64_t total, int follow = -1);

// Within the phase: read `pass` of `passes` begins, none of it done.
void progress_pass(uint32_t pass, uint32_t passes);

// For the coding loops: a relaxed store every 4096 positions.
inline void progress_note(uint64_t position) {
  if ((position & 4095) == 0) run_progress().done.store(position, std::memory_order_relaxed);
}

}  // namespace scrimp
