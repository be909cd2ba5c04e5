#include "driver/compress_pipeline.h"

#include <cerrno>
#include <cstring>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/memory.h"
#include "base/progress.h"
#include "driver/file_layout.h"
#include "entropy/range_coder.h"
#include "entropy/tables.h"
#include "model/code_length_table.h"
#include "model/coding_loop.h"
#include "scratch/fast_model.h"
#include "scratch/read_back.h"
#include "sort/compact_source.h"
#include "sort/raw_source.h"
#include "sort/sort_driver.h"
#include "store/occurrence_index.h"
#include "store/rank_code.h"
#include "text/compaction.h"

namespace scrimp {

namespace {

// The output is written through the C library's buffer; a full disk or a
// file-size limit shows at the next flush. Checked after every pass that
// writes, so a failure never ends as a success.
bool output_written(RunContext& run) {
  if (run.write_failed || std::fflush(run.output) != 0 || std::ferror(run.output)) {
    int error = errno;
    return record_failure(run, "cannot write %s: %s", run.output_path,
                          error ? std::strerror(error) : "write error");
  }
  return true;
}

bool load_failed(RunContext& run, const TextBuffer& text) {
  return check_input_pass(run, text.problem == INPUT_PASS_OK ? INPUT_PASS_READ_ERROR : text.problem);
}

}  // namespace

bool compress_file(RunContext& run) {
  RunSettings& settings = *run.settings;
  build_tables();  // the computed model tables, before any coder or thread uses them
  // The fast model that codes the BWT into the output file during the sort
  // and decodes it again in the read-back passes (a few KB).
  FastModel fast_model;
  const uint32_t n = static_cast<uint32_t>(run.input_length);
  bool compact = settings.compact != 0;
  ByteStream output{&run.output};

  // 1. The text: compact (the input never held as bytes) or plain. A compact
  // text that would not fit 32-bit bit positions falls back to plain mode;
  // the file is the same in both modes.
  // In compact mode `packed` owns the text and `text` only shows its stream.
  CompactText packed;
  TextBuffer text;
  auto release_text = [&] {
    if (compact)
      release_compact_text(packed);
    else
      release(text.block);
    text = TextBuffer{};
  };
  progress_phase(Phase::reading, n, descriptor_of(run.input));
  if (compact) {
    LoadStatus status = compact_input(run.input, n, settings.permutation, packed);
    if (status == LoadStatus::read_error) return load_failed(run, packed.buffer);
    text = packed.buffer;
    if (status == LoadStatus::too_long) {
      if (run.notes)
        std::fprintf(run.notes, "note: %s is too large for compact storage; using plain storage\n",
                     run.input_path);
      compact = false;
    }
  }
  if (!compact) {
    if (load_plain_input(run.input, n, settings.permutation, text) != LoadStatus::ok)
      return load_failed(run, text);
  }

  // 2. The suffix source with the fast model as its sink, coding into the
  // output file. In plain mode the occurrence index's samples are allocated
  // now and lent to the sort as its work area.
  uint32_t primary = 0;
  CompactSource compact_source;
  compact_source.compact = &packed;
  RawSource raw_source;
  SuffixSource& source = compact ? static_cast<SuffixSource&>(compact_source) : raw_source;
  source.init(text.data, n, &primary, &fast_model);
  if (settings.sort_long_run) source.long_run = settings.sort_long_run;
  if (settings.sort_small_cover) source.cover_order = settings.sort_small_cover - 1, source.repeat_weight = 0;
  source.prepare();
  fast_model_reset(fast_model);
  start_encoding(fast_model.coder, output);

  BwtStore store{nullptr, text.data, text.data + n, false};
  OccurrenceIndex index;
  if (!compact) occ_allocate(index, n, store);

  // 3. The sort emits every BWT symbol, in order, into the fast model.
  progress_phase(Phase::sorting, n);
  SortStats stats;
  stats.progress = &run_progress();
  bool sorted;
  if (settings.sort_work) {
    void* work = allocate(4 * size_t(settings.sort_work));
    sorted = sort_suffixes(source, static_cast<uint32_t*>(work), settings.sort_work, settings.threads);
    release(work);
  } else if (compact) {
    uint32_t words = n / 20 + 1024;
    void* work = allocate(4 * size_t(n / 20) + 4132);
    sorted = sort_suffixes(source, static_cast<uint32_t*>(work), words, settings.threads, &stats);
    release(work);
  } else {
    sorted = sort_suffixes(source, index.samples, n / 16 + 1024, settings.threads, &stats);
  }
  if (!sorted) {
    if (!compact) occ_release(index);
    release_text();
    return record_failure(run, "internal error: the sort's work area is too small");
  }

  // 4. End of the intermediate stream.
  flush(fast_model.coder);
  uint32_t counts[256];
  std::memcpy(counts, fast_model.symbol_counts, sizeof counts);
  if (compact) release_text();
  if (!output_written(run)) {
    if (!compact) occ_release(index);
    release_text();
    return false;
  }
  pause_at(run, "scratch");

  // 5. Read-back pass 1: the rank counts, and in plain mode the BWT as bytes
  // into the buffer that held the text.
  if (!reopen_output(run, "rb")) return record_internal(run, FATAL_REOPEN_PASS1);
  const int64_t scratch = file_length(run.output);
  progress_phase(Phase::reading_back, (compact ? 2 : 1) * uint64_t(scratch > 0 ? scratch : 0),
                 descriptor_of(run.output));
  uint32_t rank_counts[256] = {};
  RunRankCode held_code(run);
  RankCode& code = held_code.get();
  bool consistent = !run.write_failed && read_back_pass1(fast_model, output, n, counts, code,
                                                         compact ? nullptr : text.data, rank_counts);

  // 6. The rank code; in compact mode read-back pass 2 stores the BWT in it.
  RankCodeSize size = build_rank_code(code, rank_counts);
  CompactBwt bwt{};
  if (consistent && compact) {
    bwt = allocate_compact_bwt(size.bytes);
    if (!reopen_output(run, "rb")) {
      release_compact_bwt(bwt);
      release_text();
      return record_internal(run, FATAL_REOPEN_PASS2);
    }
    run_progress().done.store(uint64_t(scratch > 0 ? scratch : 0), std::memory_order_relaxed);
    run_progress().follow.store(descriptor_of(run.output), std::memory_order_relaxed);
    consistent = read_back_pass2(fast_model, output, n, code, bwt) == size.bits;
    store = BwtStore{nullptr, bwt.data, bwt.end, true, &code};
    occ_allocate(index, n, store);
  }
  if (!consistent) {
    if (compact && bwt.allocation) release_compact_bwt(bwt);
    if (!compact) occ_release(index);
    release_text();
    if (run.write_failed) return output_written(run);
    return record_failure(run, "the scratch data read back from %s is not what was written", run.output_path);
  }

  // 7. The space code, for the header and the report.
  uint32_t k = space_code(n, size.bytes);
  settings.symbol_count = n;
  settings.space_code = k;

  // 8. Rewrite the output with the final format.
  if (!reopen_output(run, "wb")) {
    occ_release(index);
    if (compact) release_compact_bwt(bwt);
    release_text();
    return record_internal(run, FATAL_REOPEN_WRITE);
  }
  bool ok = !run.write_failed;
  if (ok) {
    write_header_value(output, header_value(n, k));
    // 9, 10. One coded stream: primary index, counts, rank-code lengths, body.
    progress_phase(Phase::coding, n);
    RangeCoder coder;
    start_encoding(coder, output);
    encode_primary_index(coder, primary, n);
    encode_symbol_counts(coder, counts, n);
    code_length_table(coder, counts, code.lengths, TableDirection::encode);
    encode_bwt_body(coder, store, index, counts, n, settings.threads, nullptr, run.model);
    flush(coder);
  }

  // 11. Release the buffers.
  occ_release(index);
  if (compact) release_compact_bwt(bwt);
  release_text();
  return output_written(run);
}

}  // namespace scrimp
