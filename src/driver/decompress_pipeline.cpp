#include "driver/decompress_pipeline.h"

#include <cerrno>
#include <cstring>

#include "coding/byte_stream.h"
#include "coding/range_coder.h"
#include "compact/huffman.h"
#include "compact/occurrence_index.h"
#include "compact/rank_code.h"
#include "driver/file_layout.h"
#include "model/coding_loop.h"
#include "model/side_table.h"
#include "model/tables.h"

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
    bytes += part;
    count -= part;
  }
  return true;
}

}  // namespace

bool decompress_file(RunContext& run) {
  RunSettings& settings = *run.settings;
  ByteStream input{&run.input};
  build_tables();  // the computed model tables, before any coder or thread uses them

  // 1, 2. The header: symbol count and space code.
  Header header;
  switch (read_header(input, header)) {
    case HEADER_OK:
      break;
    case HEADER_TRUNCATED:
      return true;  // no usable header: the output stays empty
    case HEADER_TOO_LONG:
    case HEADER_TOO_LARGE:
      return run_fail(run, "%s is damaged: its header declares more than %u bytes", run.input_path,
                      kMaxSymbolCount);
  }
  const uint32_t n = static_cast<uint32_t>(header.symbol_count);
  settings.symbol_count = n;
  settings.space_code = header.space_code;

  // 3. The BWT store for the chosen storage, and its occurrence index.
  BwtStore store{};
  if (settings.compact)
    store_allocate_compact(store, n, header.space_code);
  else
    store_allocate_plain(store, n);
  OccurrenceIndex index;
  occ_allocate(index, n, store);

  // 4, 5. One coded stream right after the header: primary index, counts,
  // rank-code lengths (which rebuild the rank code of the compact store).
  RangeCoder coder;
  start_decoding(coder, input);
  uint32_t primary = decode_primary_index(coder, n);
  uint32_t counts[256];
  bool ok = decode_symbol_counts(coder, n, counts) == COUNTS_OK;
  if (ok) {
    code_length_table(coder, counts, rank_code_lengths, TableDirection::decode);
    rank_code_from_lengths();
    find_top_two(counts);

    // 6. The body, appended to the store and entered in the index.
    decode_bwt_body(coder, store, index, counts, n, settings.threads);

    // 7. The inverse BWT writes the restored bytes.
    OutputWriter writer{&run, settings.inverse_permutation};
    ok = invert_bwt(index, primary, n, write_chunk, &writer);
    if (!ok && writer.error) {
      occ_release(index);
      store_release(store);
      return run_fail(run, "cannot write %s: %s", run.output_path,
                      writer.error > 0 ? std::strerror(writer.error) : "write error");
    }
  }

  // 8. Release the buffers.
  occ_release(index);
  store_release(store);
  if (!ok) return run_fail(run, "%s is damaged: its data do not form a valid BWT", run.input_path);
  if (std::fflush(run.output) != 0 || std::ferror(run.output))
    return run_fail(run, "cannot write %s: %s", run.output_path, std::strerror(errno));
  return true;
}

}  // namespace scrimp
