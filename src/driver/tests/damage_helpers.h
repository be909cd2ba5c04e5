// Damage sweeps: decoding many damaged forms of a valid compressed file, each
// in a child process under a time limit, and counting what became of them.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace scrimp::damage {

// What one decoding came to. The first four are acceptable; the rest are
// faults (or, for wrong_output, damage the format cannot show).
enum class Outcome : int {
  restored,      // status 0 and the original bytes (the damage changed nothing)
  header_cut,    // status 0 and no output: the file ends inside its header
  rejected,      // reported as damaged
  wrong_output,  // status 0 with bytes that differ from the original
  failed,        // another failure (not a damaged input)
  fatal,         // a fatal stop (out of memory or an internal code)
  sanitizer,     // a sanitizer report
  crash,         // killed by a signal
  hang,          // over the time limit
};
constexpr int kOutcomes = 9;
const char* outcome_name(Outcome outcome);

struct Case {
  std::string label;  // how the file was damaged, for reports
  std::string bytes;  // the damaged file
};

struct Tally {
  uint64_t count[kOutcomes] = {};
  std::vector<std::string> faults;  // label and outcome of every fault (failed .. hang), and of wrong outputs
  uint64_t total() const;
  uint64_t of(Outcome o) const { return count[int(o)]; }
  uint64_t fault_count() const;  // failed + fatal + sanitizer + crash + hang
  std::string summary() const;
};

// Decodes every case in its own child process, `jobs` at a time, each under
// `seconds` of wall time. Case k uses compact storage when k is even, plain
// when odd, and 1 or 2 threads in turn, so both modes see every kind of
// damage.
Tally sweep(const std::vector<Case>& cases, const std::string& original, int jobs, unsigned seconds);

// The damaged forms of a file. Random choices come from `seed`.
std::vector<Case> truncations(const std::string& file, size_t step);
std::vector<Case> bit_flips(const std::string& file, size_t count, uint32_t seed);
std::vector<Case> byte_overwrites(const std::string& file, size_t count, uint32_t seed);
std::vector<Case> appended_bytes(const std::string& file, size_t count, uint32_t seed);

}  // namespace scrimp::damage

namespace scrimp::damage {

// A compressed file made from its parts with the encoders of each section,
// as the compressor's final stage writes it: the header (symbol count of the
// BWT, space code K), primary index, counts, rank-code lengths (those the
// compressor builds for this BWT, unless `lengths` replaces them), the body
// coded by the symbol model, and the flush byte. Lets tests write files
// that only damage (or a faulty compressor) would produce.
// The space code the compressor computes from the size of the rank code.
constexpr uint32_t kComputedSpaceCode = ~0u;
std::string file_from_bwt(const std::string& bwt, uint32_t primary, uint32_t space_code = kComputedSpaceCode,
                          const uint8_t* lengths = nullptr);

// The valid file of L copies of byte 0 (L up to 2^31 - 1): a few bytes,
// since the counts leave nothing to code in the body.
std::string repeated_zero_file(uint32_t symbol_count);

}  // namespace scrimp::damage
