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
  empty_file,    // status 0 and no output: the empty file, that of an empty input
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
  std::vector<Outcome> outcomes;    // of each case, in the order of the cases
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

// Cuts of 1 to 16 bytes off the end of a file that leave the valid file of
// another text: restored, that text compresses to exactly the cut file, so
// no check short of a checksum can refuse them.
struct ValidCut {
  const char* file;  // the name of the compressed file the cut is made in
  size_t cut;        // bytes cut off its end
};
extern const std::vector<ValidCut> kValidCuts;
// The default suite cuts the golden files of inputs up to this many bytes,
// the long tier the others.
constexpr unsigned long kSmallGoldenInput = 12000;
bool listed_as_valid(const std::string& file, size_t cut);

// The cuts of 1 to `longest` bytes off the end of `file` (while bytes are
// left to cut), each twice in a row, so that a sweep decodes it in both
// storage modes. Case 2k and 2k + 1 cut k + 1 bytes.
std::vector<Case> end_cuts(const std::string& file, size_t longest);

// Whether `cut` is the file the compressor writes for the text it restores
// (in this process, default settings, two threads).
bool is_file_of_restored_text(const std::string& cut);

// What the cuts of 1 to `longest` bytes off the end of a compressed file
// `name` (of `text`) came to, in both storage modes. Expected: a cut of the
// whole file (the empty file) restores nothing with status 0; a cut inside
// the header and every other cut is refused as damaged, except the valid
// files of another text, which decode with status 0 and are checked to be
// the file of the text they restore. Those are the cuts in kValidCuts,
// or with `any_valid_file` any cut that passes that check.
struct CutReport {
  uint64_t cuts = 0;                    // cuts decoded, each in both modes
  uint64_t passed = 0;                  // of them, those that decoded with status 0 to some text
  std::vector<std::string> unexpected;  // each cut whose outcome is not the expected one
};
CutReport sweep_end_cuts(const std::string& name, const std::string& packed, const std::string& text,
                         size_t longest, bool any_valid_file);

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
