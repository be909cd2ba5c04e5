// The coding of the BWT body: every symbol, in BWT order, as eight binary
// decisions predicted by the symbol model from the position's context string.
//
// Both sides know the symbol counts, so both track how many of each value are
// still to come: a decision whose one side has nothing left is not coded, and
// coding stops as soon as a single value remains (the decoder fills the rest).
// The same remaining counts re-seed the model's order-0 predictors from time
// to time.
#pragma once
#include <cstdint>

#include "entropy/range_coder.h"
#include "model/context_workers.h"
#include "model/split_model.h"
#include "store/occurrence_index.h"

namespace scrimp {

// For each node c0 = 1..255 of the binary decomposition of a byte, the
// remaining symbols below it whose next bit is 0 and 1. Value v is a leaf
// under node 128 + (v >> 1), side v & 1. Rebuilt at every re-seed.
struct RemainingTree {
  uint32_t count0[256];
  uint32_t count1[256];
};

void build_remaining_tree(RemainingTree& tree, const uint32_t* remaining);

// Codes rows 0..n-1 of the BWT held in `store` (rank codes, read with the
// rank decode table, or bytes) into the coder; nothing is coded when n = 0.
// The index (allocated over the store) is reset and filled as coding goes;
// `threads` - 1 context workers (at most 15) run beside the coder, or
// `threads` less the model's stages beside the stages of the split model.
// The model memory is prepared here.
// The model runs in model_stages(threads, processors) stages
// (split_model.h): on two threads or more and two processors or more the
// stages after the input side run on threads of their own; `waits`, if
// given (kMaxModelStages entries), receives how each stage waited for the
// one before it (the input side: for the last stage to give records back),
// zero for the stages not run.
// The model is one of the run's own, or `kept_model`, a model the caller
// keeps from one run to the next (create_model), whose pages are then
// re-used. A run that is cancelled ends with RunStop.
// Stages of the model in compression: 1 below two threads or two
// processors, kMaxModelStages from as many, else 2.
uint32_t model_stages(uint32_t threads, uint32_t processors);
void encode_bwt_body(RangeCoder& coder, const BwtStore& store, OccurrenceIndex& index, const uint32_t* counts,
                     uint32_t n, uint32_t threads, WaitCounts* waits = nullptr,
                     SymbolModel* kept_model = nullptr);

// How the decoding of a body ended. The decoded symbols always agree with
// the counts (a decision that the remaining counts settle is not decoded),
// so what a damaged stream can show here is a stream that runs out, and a
// symbol whose rank has no code in the code-length table.
enum BodyStatus : uint32_t {
  BODY_OK = 0,
  // The decoder read more than kDecoderReadAhead bytes past the end of its
  // input: the file is truncated or the stream damaged. Decoding stops at the
  // position where that is seen.
  BODY_STREAM_ENDED,
  // A decoded symbol's rank has length 0 in the rank code: the compressor
  // gives every rank it stores a code, and the compact store could not hold
  // it. Checked in both storage modes, so both reject the same files.
  BODY_RANK_WITHOUT_CODE,
};

// Decodes rows 0..n-1 into `store` (which it may grow, in compact form) and
// fills the index; at the end the store's writer is flushed. The rank code
// (rank_code_table) must be rebuilt from the code-length table before. On a status
// other than BODY_OK the store and index are incomplete and must not be
// inverted. With rank_counts, the counts of the decoded BWT's ranks (the
// transform of rank_of, reset every kRankGroup rows) go to rank_counts[0..255]:
// those from which the compressor built its rank code.
// The model as for encode_bwt_body. Out of memory (the store cannot grow)
// and cancellation end the run with RunStop, once the workers have stopped.
BodyStatus decode_bwt_body(RangeCoder& coder, BwtStore& store, OccurrenceIndex& index, const uint32_t* counts,
                           uint32_t n, uint32_t threads, uint32_t* rank_counts = nullptr,
                           SymbolModel* kept_model = nullptr);

}  // namespace scrimp
