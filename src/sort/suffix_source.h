// The sorter's view of the text: positions are compared, classified and
// emitted only through this interface. Two implementations exist: RawSource
// over the plain reversed bytes, CompactSource over the compact text.
#pragma once
#include <cstdint>

#include "base/memory.h"

namespace scrimp {

struct FastModel;
struct RankSample;

// Never names a suffix; as a group bound it means "no bound on that side".
constexpr uint32_t NO_POSITION = 0xFFFFFFFFu;

// Runs of one symbol at least this long are recorded by the sorter, so that
// comparisons jump over them (memory: at most 16 bytes per 1024 symbols).
constexpr uint32_t kLongRunSymbols = 1024;

// repeat_weight's default: the weight of the source's storage mode.
constexpr uint32_t kModeRepeatWeight = 0xFFFFFFFFu;
// Set against what building the sample costs in time and memory (up to
// 0.45 n while it is built): text that only holds the repeats of ordinary
// files (a source tar weighs about 200) sorts as it did.
constexpr uint32_t kPlainRepeatWeight = 1024;
constexpr uint32_t kCompactRepeatWeight = 512;

// primary_state values.
constexpr uint32_t kPrimaryNotScanned = 0;
constexpr uint32_t kPrimaryPending = 1;  // position 0 is in the group, not yet placed
constexpr uint32_t kPrimaryDone = 2;     // position 0 is placed or not in the group

// The fifteen operations of a suffix source. The base class has no
// implementation of any of them: calling one is a fatal error. (They are
// defined inline so that every library deriving a source links without the
// sort library.)
class SuffixSource {
 public:
  virtual ~SuffixSource() = default;

  virtual void init(const uint8_t* text_start, uint32_t n, uint32_t* primary_cell, FastModel* model) {
    (void)text_start, (void)n, (void)primary_cell, (void)model;
    fatal(FATAL_ABSTRACT_CALL);
  }
  virtual void reset_primary() { fatal(FATAL_ABSTRACT_CALL); }
  virtual bool is_compact() const { fatal(FATAL_ABSTRACT_CALL); }
  virtual void clear_common_prefix() { fatal(FATAL_ABSTRACT_CALL); }
  virtual void set_common_prefix(uint32_t lo, uint32_t hi) {
    (void)lo, (void)hi;
    fatal(FATAL_ABSTRACT_CALL);
  }
  // Negative, 0 or positive as key(a) is below, equal to or above key(b).
  // Equal rotations (periodic texts only) compare 0.
  virtual int32_t compare(uint32_t a, uint32_t b) const {
    (void)a, (void)b;
    fatal(FATAL_ABSTRACT_CALL);
  }
  // Hands the output symbols of count sorted positions to the sink and
  // records the primary index when position 0 is among them.
  virtual void emit(const uint32_t* run, uint32_t count) {
    (void)run, (void)count;
    fatal(FATAL_ABSTRACT_CALL);
  }
  // The order the sorter uses: compare(a, b) < 0, with equal rotations
  // (periodic texts only) ordered by the input index of their output symbol,
  // so that the order is total and the same in both storage modes.
  virtual bool less(const uint32_t* a, const uint32_t* b) const {
    (void)a, (void)b;
    fatal(FATAL_ABSTRACT_CALL);
  }
  virtual void prepare() { fatal(FATAL_ABSTRACT_CALL); }
  virtual void scan_primary(const uint32_t* run, uint32_t count) {
    (void)run, (void)count;
    fatal(FATAL_ABSTRACT_CALL);
  }
  virtual bool primary_pending() const { fatal(FATAL_ABSTRACT_CALL); }
  virtual void primary_placed() { fatal(FATAL_ABSTRACT_CALL); }
  virtual bool same_symbol(const uint32_t* run, uint32_t count) const {
    (void)run, (void)count;
    fatal(FATAL_ABSTRACT_CALL);
  }
  virtual const uint8_t* text_data() const { fatal(FATAL_ABSTRACT_CALL); }
  virtual uint32_t text_length() const { fatal(FATAL_ABSTRACT_CALL); }

  // Fields shared by both sources, all set by init.
  const uint8_t* text = nullptr;  // first text byte / start of the compact stream
  uint32_t length = 0;            // n, the number of symbols
  uint32_t emitted = 0;           // positions passed to emit so far
  uint32_t* primary_out = nullptr;
  FastModel* sink = nullptr;
  uint32_t word_count = 0;    // (n + 3) / 4
  uint32_t common_words = 0;  // leading 4-byte key words equal for the current group
  uint32_t primary_state = kPrimaryNotScanned;
  // The smallest rotation period of the text, a divisor of n (n unless the
  // text is periodic). Two rotations that agree on their first `period`
  // symbols are equal, so comparisons stop there; the results are those of
  // a comparison over whole rotations. Set by the sorter before it compares.
  uint32_t period = 0;
  // Key symbols a compact comparison reads before a tie settles it: the
  // period (equal rotations, ordered by bit offset), or the cover's modulus
  // while the sample's ranks settle ties. Kept by the sorter.
  uint32_t order_symbols = 0;
  // Rows each emitted position stands for: n / period while the sorter
  // sorts only the first period of a periodic text, else 1.
  uint32_t emit_copies = 1;
  // Shortest run the sorter records (kLongRunSymbols; lower in tests to
  // reach the jumps on small texts; at least 2).
  uint32_t long_run = kLongRunSymbols;
  // Ranks of a sample of rotations (rank_sample.h), set by the sorter for
  // one sort when the period is long enough: two keys that agree as far as
  // their cover shift are then ordered by the ranks, so no comparison reads
  // more than the cover's modulus of symbols. Null otherwise.
  const RankSample* sample_ranks = nullptr;
  // The order of the cover the sorter ranks its sample with (lower in tests,
  // to reach the ranks on small texts).
  uint32_t cover_order = 8;
  // The sample is ranked when the text's repeats weigh at least this many
  // times n (repeat_scan.h): by default the mode's weight, which sets that
  // against what deep comparisons cost in the mode (0 in tests: always).
  uint32_t repeat_weight = kModeRepeatWeight;

 protected:
  void init_fields(const uint8_t* text_start, uint32_t n, uint32_t* primary_cell, FastModel* model) {
    text = text_start;
    length = n;
    emitted = 0;
    primary_out = primary_cell;
    sink = model;
    word_count = uint32_t((uint64_t(n) + 3) / 4);
    common_words = 0;
    primary_state = kPrimaryNotScanned;
    period = n;
    order_symbols = n;
    emit_copies = 1;
  }
  // The part of scan_primary both sources share.
  void scan_primary_fields(const uint32_t* run, uint32_t count) {
    primary_state = kPrimaryPending;
    for (uint32_t i = 0; i < count; ++i)
      if (run[i] == 0) return;
    primary_state = kPrimaryDone;
  }
};

}  // namespace scrimp
