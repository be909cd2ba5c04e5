#include "driver/decompress_pipeline.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/byte_stream.h"
#include "base/memory.h"
#include "base/progress.h"
#include "driver/file_layout.h"
#include "entropy/huffman.h"
#include "entropy/range_coder.h"
#include "entropy/tables.h"
#include "model/code_length_table.h"
#include "model/coding_loop.h"
#include "store/occurrence_index.h"
#include "store/rank_code.h"

namespace scrimp {

namespace {

// Receives the restored text from the inverse BWT and writes it through the
// inverse alphabet permutation, a buffer at a time.
struct OutputWriter {
  RunContext* run;
  const uint8_t* inverse;
  int error = 0;  // errno of the failed write, or -1 for an error without one
};

bool write_chunk(void* context, const uint8_t* bytes, size_t count) {
  auto& out = *static_cast<OutputWriter*>(context);
  uint8_t buffer[1 << 16];
  while (count > 0) {
    size_t part = count < sizeof buffer ? count : sizeof buffer;
    for (size_t i = 0; i < part; ++i) buffer[i] = out.inverse[bytes[i]];
    errno = 0;
    if (std::fwrite(buffer, 1, part, out.run->output) != part) {
      out.error = errno ? errno : -1;
      return false;
    }
    out.run->output_bytes += part;
    if (out.run->output_bytes == part) pause_at(*out.run, "restoring");
    run_progress().done.store(out.run->output_bytes, std::memory_order_relaxed);
    bytes += part;
    count -= part;
  }
  return true;
}

}  // namespace

namespace {

bool damaged(RunContext& run, Damage damage) { return record_damage(run, damage_message(damage)); }

// Reads the input to its end and returns the bytes that were left (the input
// may be a pipe, so its length is not asked for); a read error gives -1.
int64_t read_to_end(std::FILE* file) {
  constexpr size_t kChunk = 1 << 16;
  HeldBlock held(kChunk);
  char* buffer = held.as<char>();
  int64_t count = 0;
  size_t got;
  while ((got = std::fread(buffer, 1, kChunk, file)) > 0) count += static_cast<int64_t>(got);
  return std::ferror(file) ? -1 : count;
}

// The checks at the end of the coded stream. A well-formed stream leaves the
// decoder exactly kDecoderReadAhead bytes past the end of the file (its
// window minus the flush byte): more means the file was cut short, fewer (or
// bytes never read) that something follows the stream. The window then
// holds the file's last byte followed by zeros, and that byte is the
// encoder's flush byte, the top byte of the upper bound that the decoder has
// followed decision by decision; a different byte is damage too. (This tells
// a changed last byte, seldom a cut file that ends where a stream could: the
// decoder keeps its window inside the interval, so whenever the top bytes of
// the bounds are adjacent the last byte read is the upper one anyway.)
bool check_stream_end(RunContext& run, const ByteStream& input, const RangeCoder& coder) {
  if (input.past_end > kDecoderReadAhead) return damaged(run, Damage::stream_truncated);
  errno = 0;
  int64_t left = read_to_end(run.input);
  if (left < 0) return record_failure(run, "cannot read %s: %s", run.input_path, std::strerror(errno));
  uint64_t unread = static_cast<uint64_t>(left);
  if (run.input_is_stream) run.input_length = input.bytes_read + unread;
  uint64_t trailing = unread + (kDecoderReadAhead - input.past_end);
  if (trailing == 0)
    return (coder.x >> 56) == (coder.high >> 56) || damaged(run, Damage::final_byte_mismatch);
  char reason[128];
  std::snprintf(reason, sizeof reason, "%s (%llu)", damage_message(Damage::trailing_bytes),
                static_cast<unsigned long long>(trailing));
  return record_damage(run, reason);
}

// The compressor builds the rank-code lengths from the ranks of the BWT and
// the space code from the size of the BWT in that code; a decoded BWT that
// gives other values is not the one the file was written from. (A cut that
// leaves a stream which happens to end well mostly decodes to another BWT.)
bool check_rank_code(RunContext& run, const RankCode& code, const uint32_t* rank_counts, uint32_t n,
                     uint32_t stored_space_code) {
  uint8_t lengths[256];
  RankCodeSize size = rank_lengths_of(rank_counts, lengths);
  if (std::memcmp(lengths, code.lengths, sizeof lengths) != 0) return damaged(run, Damage::lengths_mismatch);
  if (space_code(n, size.bytes) != stored_space_code) return damaged(run, Damage::space_code_mismatch);
  return true;
}

}  // namespace

bool decompress_file(RunContext& run) {
  RunSettings& settings = *run.settings;
  // The computed model tables, before the code-length table's model (the first to
  // use them here) or any thread.
  build_tables();
  ByteStream input{&run.input};

  // 1, 2. The header: symbol count and space code.
  Header header;
  switch (read_header(input, header)) {
    case HEADER_OK:
      break;
    case HEADER_TRUNCATED:
      // The empty file is that of an empty input; any other end inside the
      // header is a cut.
      if (header.bytes > 0) return damaged(run, Damage::header_truncated);
      run.input_length = run.input_is_stream ? input.bytes_read : run.input_length;
      return true;
    case HEADER_TOO_LONG:
      return damaged(run, Damage::header_too_long);
    case HEADER_TOO_LARGE:
      return damaged(run, Damage::header_too_large);
  }
  const uint32_t n = static_cast<uint32_t>(header.symbol_count);
  settings.symbol_count = n;
  settings.space_code = header.space_code;

  // 4, 5. One coded stream right after the header: primary index, counts,
  // rank-code lengths (which rebuild the rank code of the compact store).
  // They are decoded before the buffers of step 3 are allocated, so that a
  // damaged file is rejected before memory is taken for its declared length.
  RangeCoder coder;
  start_decoding(coder, input);
  uint32_t primary = decode_primary_index(coder, n);
  // Values decoded from beyond the end of the file are zeros, not data: an
  // input that has run out is reported as such before what it decoded to.
  uint32_t counts[256];
  CountsStatus counts_status = decode_symbol_counts(coder, n, counts);
  if (input.past_end > kDecoderReadAhead) return damaged(run, Damage::stream_truncated);
  if (counts_status != COUNTS_OK) return damaged(run, Damage::counts_exceed_length);
  RunRankCode held_code(run);
  RankCode& code = held_code.get();
  code_length_table(coder, counts, code.lengths, TableDirection::decode);
  if (input.past_end > kDecoderReadAhead) return damaged(run, Damage::stream_truncated);
  if (!rank_code_from_lengths(code, settings.compact != 0)) return damaged(run, Damage::lengths_not_a_code);
  choose_front_symbols(code, counts);

  // 3. The BWT store for the chosen storage, and its occurrence index.
  BwtStore store{};
  store.code = &code;
  if (settings.compact)
    store_allocate_compact(store, n, header.space_code);
  else
    store_allocate_plain(store, n);
  OccurrenceIndex index;
  occ_allocate(index, n, store);

  // 6. The body, appended to the store and entered in the index; then the
  // stream must end exactly where the file does.
  bool ok = true;
  progress_phase(Phase::decoding, n);
  uint32_t rank_counts[256];
  switch (decode_bwt_body(coder, store, index, counts, n, settings.threads, rank_counts, run.model)) {
    case BODY_OK:
      ok = check_stream_end(run, input, coder) &&
           check_rank_code(run, code, rank_counts, n, header.space_code);
      break;
    case BODY_STREAM_ENDED:
      ok = damaged(run, Damage::stream_truncated);
      break;
    case BODY_RANK_WITHOUT_CODE:
      ok = damaged(run, Damage::rank_without_code);
      break;
  }

  // 7. The inverse BWT writes the restored bytes.
  if (ok) {
    progress_phase(Phase::inverting, n);
    OutputWriter writer{&run, settings.inverse_permutation};
    if (!invert_bwt(index, primary, n, write_chunk, &writer)) {
      if (writer.error)
        ok = record_failure(run, "cannot write %s: %s", run.output_path,
                            writer.error > 0 ? std::strerror(writer.error) : "write error");
      else
        ok = damaged(run, Damage::transform_inconsistent);
    }
  }

  // 8. Release the buffers.
  occ_release(index);
  store_release(store);
  if (!ok) return false;
  if (std::fflush(run.output) != 0 || std::ferror(run.output))
    return record_failure(run, "cannot write %s: %s", run.output_path, std::strerror(errno));
  return true;
}

}  // namespace scrimp
