/*
 * Makes damaged copies of a packed file, decodes each in a forked child with a time limit, and
 * sorts the ways the children end into outcomes. The case makers cut, flip, overwrite or append
 * bytes, and sweep runs their cases and keeps the outcomes in case order. sweep_end_cuts depends
 * on that order, since it reads neighbouring outcomes as the two storage modes of one cut. The
 * last two functions write packed files straight from the coder's steps, with values the caller
 * picks, and must build the tables first.
 */
#include "damage_helpers.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>

#include "base/byte_stream.h"
#include "driver/buffer_compress.h"
#include "driver/buffer_decode.h"
#include "driver/file_layout.h"
#include "entropy/range_coder.h"
#include "entropy/tables.h"
#include "model/code_length_table.h"
#include "model/coding_loop.h"
#include "testing/reference_bwt.h"

namespace scrimp::damage {

namespace {

// Child exit codes of the outcomes; sanitizers exit with 1, fatal with 255.
constexpr int kExitBase = 20;

// Runs in the child. The comparison with the original comes first, so an empty original that
// decodes to nothing counts as restored and not as an empty file.
Outcome classify(const Case& c, const std::string& original, uint32_t threads, bool compact) {
  std::string out;
  BufferDecode r = decompress_buffer(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size(),
                                     threads, compact, &out);
  if (r.ok) {
    if (out == original) return Outcome::restored;
    if (out.empty() && r.symbol_count == 0) return Outcome::empty_file;
    return Outcome::wrong_output;
  }
  return r.damaged ? Outcome::rejected : Outcome::failed;
}

// Undoes the coding of the child's exit: 22 is 20 + 2, the outcome "rejected as damaged". SIGALRM
// comes from the alarm that sweep sets, so it means the time ran out; other signals and unknown
// codes count as crashes.
Outcome from_status(int status) {
  if (WIFSIGNALED(status)) return WTERMSIG(status) == SIGALRM ? Outcome::hang : Outcome::crash;
  if (!WIFEXITED(status)) return Outcome::crash;
  int code = WEXITSTATUS(status);
  if (code >= kExitBase && code < kExitBase + kOutcomes) return Outcome(code - kExitBase);
  if (code == 255) return Outcome::fatal;
  if (code == 1) return Outcome::sanitizer;
  return Outcome::crash;
}

}  // namespace

// The names are indexed by the outcome's value, so they must stay in the order of the enum.
const char* outcome_name(Outcome outcome) {
  static const char* const names[kOutcomes] = {"restored",
                                               "empty file (status 0)",
                                               "rejected as damaged",
                                               "wrong output with status 0",
                                               "failed otherwise",
                                               "fatal",
                                               "sanitizer report",
                                               "crash",
                                               "hang"};
  return names[int(outcome)];
}

uint64_t Tally::total() const {
  uint64_t t = 0;
  for (uint64_t c : count) t += c;
  return t;
}

// Wrong output is not counted here, though sweep lists it among the faults: a shortened file can
// be a valid file of another text.
uint64_t Tally::fault_count() const {
  return of(Outcome::failed) + of(Outcome::fatal) + of(Outcome::sanitizer) + of(Outcome::crash) +
         of(Outcome::hang);
}

std::string Tally::summary() const {
  std::string s = std::to_string(total()) + " cases:";
  for (int o = 0; o < kOutcomes; ++o)
    s += " " + std::string(outcome_name(Outcome(o))) + " " + std::to_string(count[o]) + ";";
  return s;
}

// Keeps at most jobs children running; jobs must be at least 1, or the wait for a free place would
// never end.
Tally sweep(const std::vector<Case>& cases, const std::string& original, int jobs, unsigned seconds) {
  Tally tally;
  // A case whose fork fails never reaches reap and keeps this starting value.
  tally.outcomes.assign(cases.size(), Outcome::failed);
  std::map<pid_t, size_t> running;
  auto reap = [&]() {
    int status = 0;
    // Takes whichever child ends first; the map leads from its process id back to its case, so
    // outcomes land in case order although children finish in any order.
    pid_t pid = waitpid(-1, &status, 0);
    if (pid <= 0) return;
    auto it = running.find(pid);
    if (it == running.end()) return;
    Outcome o = from_status(status);
    ++tally.count[int(o)];
    tally.outcomes[it->second] = o;
    // Relies on the enum's order: restored, empty and rejected come before wrong_output and are no
    // faults.
    if (o >= Outcome::wrong_output) tally.faults.push_back(cases[it->second].label + ": " + outcome_name(o));
    running.erase(it);
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    while (int(running.size()) >= jobs) reap();
    // The settings follow from the index: cases 0 to 3 run compact and plain with one thread, then
    // compact and plain with two, and so on in turn.
    bool compact = k % 2 == 0;
    uint32_t threads = 1 + (k / 2) % 2;
    pid_t pid = fork();
    if (pid == 0) {
      // A child does not inherit a pending alarm, so each sets its own. _exit skips the exit
      // handlers and the stdio buffers copied from the parent, which would otherwise be written
      // twice.
      alarm(seconds);
      _exit(kExitBase + int(classify(cases[k], original, threads, compact)));
    }
    if (pid < 0) {
      ++tally.count[int(Outcome::failed)];
      tally.faults.push_back(cases[k].label + ": fork failed");
      continue;
    }
    running[pid] = k;
  }
  while (!running.empty()) reap();
  return tally;
}

// Bytes cut off the end of a file that leave a valid file of another text. sweep_end_cuts also
// reports a listed cut that is rejected, so an outdated entry shows up.
const std::vector<ValidCut> kValidCuts = {
    {"fields.c.sc", 1}, {"grammar.lsp.sc", 5}, {"lcg-300.sc", 8}, {"ptt5.sc", 2},
    {"ptt5.sc", 13},    {"short-text.sc", 2},  {"sum.sc", 13},    {"xargs.1.sc", 4},
};

bool listed_as_valid(const std::string& file, size_t cut) {
  for (const ValidCut& v : kValidCuts)
    if (file == v.file && cut == v.cut) return true;
  return false;
}

// Each cut appears twice in a row, so that sweep's alternation runs it in both storage modes with
// the same thread count: a cut of 3 bytes is cases 4 and 5, both with one thread.
std::vector<Case> end_cuts(const std::string& file, size_t longest) {
  std::vector<Case> cases;
  for (size_t cut = 1; cut <= longest && cut <= file.size(); ++cut) {
    Case c{std::to_string(cut) + " bytes cut", file.substr(0, file.size() - cut)};
    cases.push_back(c);
    cases.push_back(c);
  }
  return cases;
}

// Decodes the bytes, compresses the text again and asks for the same bytes, which shows that the
// cut file is just what the compressor writes for that text. For an empty text only the empty file
// passes.
bool is_file_of_restored_text(const std::string& cut) {
  std::string text;
  BufferDecode r = decompress_buffer(reinterpret_cast<const uint8_t*>(cut.data()), cut.size(), 2, true,
                                     &text);
  if (!r.ok) return false;
  if (text.empty()) return cut.empty();
  RunSettings settings;
  reset_permutation(settings);
  settings.threads = 2;
  std::string again, error;
  return compress_buffer(reinterpret_cast<const uint8_t*>(text.data()), text.size(), settings, &again,
                         &error) &&
         again == cut;
}

CutReport sweep_end_cuts(const std::string& name, const std::string& packed, const std::string& text,
                         size_t longest, bool any_valid_file) {
  CutReport report;
  std::vector<Case> cases = end_cuts(packed, longest);
  Tally t = sweep(cases, text, 2, 120);
  for (size_t k = 0; k + 1 < cases.size(); k += 2) {
    const size_t cut = k / 2 + 1;
    const Outcome compact = t.outcomes[k], plain = t.outcomes[k + 1];
    std::string what = name + " cut by " + std::to_string(cut) + ": " + outcome_name(compact) +
                       " (compact), " + outcome_name(plain) + " (plain)";
    ++report.cuts;
    // The checks below look at the compact outcome alone, so the two modes must agree first.
    if (compact != plain) {
      report.unexpected.push_back(what);
      continue;
    }
    // Nothing is left of the file here, and no bytes at all must decode as an empty file.
    if (cut == packed.size()) {
      if (compact != Outcome::empty_file) report.unexpected.push_back(what);
    } else if (compact == Outcome::wrong_output) {
      ++report.passed;
      if (!any_valid_file && !listed_as_valid(name, cut))
        report.unexpected.push_back(what + ", not listed as a valid file of another text");
      else if (!is_file_of_restored_text(cases[k].bytes))
        report.unexpected.push_back(what + ", and not the file of the text it restores");
    } else if (compact != Outcome::rejected || listed_as_valid(name, cut)) {
      report.unexpected.push_back(what);
    }
  }
  // Inside the header: refused at once.
  size_t header = 1;
  while (header < packed.size() && uint8_t(packed[header - 1]) >= 128) ++header;
  // The header ends at its first byte below 128: bytes 200, 130, 5 make header 3, and kept takes 1
  // and 2. A header of one byte gives no case. These decodes run in this process, without a child
  // or a time limit.
  for (size_t kept = 1; kept < header; ++kept) {
    BufferDecode r = decompress_buffer(reinterpret_cast<const uint8_t*>(packed.data()), kept, 1,
                                       kept % 2 == 0, nullptr);
    if (!r.damaged || r.error.find("ends inside its header") == std::string::npos)
      report.unexpected.push_back(name + " cut to " + std::to_string(kept) + " header bytes: " + r.error);
  }
  return report;
}

// A file of 10 bytes with step 4 gives the first 0, 4 and 8 bytes; the whole file is never a case.
// The step must not be 0, or the loop would not end.
std::vector<Case> truncations(const std::string& file, size_t step) {
  std::vector<Case> cases;
  for (size_t n = 0; n < file.size(); n += step)
    cases.push_back({"first " + std::to_string(n) + " bytes", file.substr(0, n)});
  return cases;
}

// The same seed gives the same cases on each run. Bit 19 is bit 3 of byte 2. An empty file gives
// no cases, which also keeps the modulo from dividing by zero.
std::vector<Case> bit_flips(const std::string& file, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Case> cases;
  for (size_t k = 0; k < count && !file.empty(); ++k) {
    size_t bit = rng() % (8 * file.size());
    Case c{"bit " + std::to_string(bit) + " flipped", file};
    c.bytes[bit / 8] = char(uint8_t(c.bytes[bit / 8]) ^ (1u << (bit % 8)));
    cases.push_back(std::move(c));
  }
  return cases;
}

std::vector<Case> byte_overwrites(const std::string& file, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Case> cases;
  for (size_t k = 0; k < count && !file.empty(); ++k) {
    size_t at = rng() % file.size();
    // Adds 1 to 255 modulo 256: 250 + 1 + 9 is 260, stored as 4.
    uint8_t value = uint8_t(uint8_t(file[at]) + 1 + rng() % 255);  // never the byte that was there
    Case c{"byte " + std::to_string(at) + " set to " + std::to_string(value), file};
    c.bytes[at] = char(value);
    cases.push_back(std::move(c));
  }
  return cases;
}

std::vector<Case> appended_bytes(const std::string& file, size_t count, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<Case> cases;
  for (size_t k = 0; k < count; ++k) {
    size_t n = 1 + rng() % (k % 4 == 0 ? 1 : 64);  // a quarter of the cases add a single byte
    Case c{std::to_string(n) + " bytes appended", file};
    // A k divisible by 8 is also divisible by 4, so the cases with zeros add exactly one zero
    // byte.
    for (size_t i = 0; i < n; ++i) c.bytes.push_back(char(k % 8 == 0 ? 0 : rng()));  // some add zeros
    cases.push_back(std::move(c));
  }
  return cases;
}

namespace {

std::string file_bytes(std::FILE* f) {
  std::string bytes;
  // Between writing and reading the same stream a reposition is required; this one also goes back
  // to the first byte.
  std::rewind(f);
  int c;
  while ((c = std::fgetc(f)) != EOF) bytes.push_back(char(c));
  return bytes;
}

}  // namespace

// The transform, primary index and code lengths are taken as given and need not belong together,
// so files can be made that no text leads to.
std::string file_from_bwt(const std::string& bwt, uint32_t primary, uint32_t space_code,
                          const uint8_t* lengths) {
  build_tables();
  std::vector<uint8_t> last(bwt.begin(), bwt.end());
  uint32_t n = uint32_t(last.size());
  uint32_t counts[256];
  testing::count_symbols(last, counts);
  // Installs the shared rank code that the lines below read and change, so it must come first.
  std::vector<uint32_t> ranks = testing::install_rank_code(last);  // top two symbols and the rank code
  if (space_code == kComputedSpaceCode)
    space_code = scrimp::space_code(
        n, (coded_bits(testing::installed_rank_code().lengths, ranks.data()) + 7) / 8);
  // Replaced only after the space code was computed, which therefore still fits the installed
  // lengths and not the caller's.
  if (lengths) std::memcpy(testing::installed_rank_code().lengths, lengths, 256);

  std::FILE* f = std::tmpfile();
  ByteStream out{&f};
  write_header_value(out, header_value(n, space_code));
  RangeCoder rc;
  start_encoding(rc, out);
  encode_primary_index(rc, primary, n);
  encode_symbol_counts(rc, counts, n);
  code_length_table(rc, counts, testing::installed_rank_code().lengths, TableDirection::encode);
  BwtStore store{nullptr, last.data(), last.data() + n, false};
  OccurrenceIndex index;
  occ_allocate(index, n, store);
  encode_bwt_body(rc, store, index, counts, n, 1);
  occ_release(index);
  // Writes out what the coder still holds, so it must come before the file is read back.
  flush(rc);
  std::string bytes = file_bytes(f);
  std::fclose(f);
  return bytes;
}

// Describes symbol_count zero symbols without ever holding them, so a huge count costs no memory
// here. The size is rounded up to bytes in 64 bits, as adding 7 to a count near the 32-bit limit
// would wrap.
std::string repeated_zero_file(uint32_t symbol_count) {
  build_tables();
  uint32_t counts[256] = {};
  counts[0] = symbol_count;
  uint8_t lengths[256] = {};
  lengths[0] = 1;  // one rank, one code
  std::FILE* f = std::tmpfile();
  ByteStream out{&f};
  // One code bit per symbol: the space code of ceil(L / 8) bytes.
  write_header_value(out,
                     header_value(symbol_count, space_code(symbol_count, (uint64_t(symbol_count) + 7) / 8)));
  RangeCoder rc;
  start_encoding(rc, out);
  encode_primary_index(rc, 0, symbol_count);
  encode_symbol_counts(rc, counts, symbol_count);
  code_length_table(rc, counts, lengths, TableDirection::encode);
  flush(rc);  // one value only: the body codes nothing
  std::string bytes = file_bytes(f);
  std::fclose(f);
  return bytes;
}

}  // namespace scrimp::damage
