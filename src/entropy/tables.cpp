#include "entropy/tables.h"

#include <cmath>
#include <mutex>

namespace scrimp {

// Bit-history transitions {after a 0, after a 1}; generated from the table
// text by scripts/state_table_from_text.py.
const uint8_t StateTable[256][2] = {
#include "entropy/state_table.inc"
};

uint8_t RateTable[256];
uint16_t SquashTable[4096];
uint16_t StretchTable[4096];
int16_t StretchCentred[4096];
uint8_t HistoryCountStep[256];

namespace {

void fill_tables() {
  RateTable[0] = 255;
  for (int n = 1; n <= 254; ++n) RateTable[n] = static_cast<uint8_t>(1024 / (2 * n + 3));
  RateTable[255] = 1;

  SquashTable[0] = 0;
  SquashTable[4095] = 4095;
  for (int k = 1; k <= 4094; ++k)
    SquashTable[k] = static_cast<uint16_t>(std::floor(4096.0L / (1.0L + std::exp(-(k - 2048) / 256.0L))));

  StretchTable[0] = 0;
  StretchTable[4095] = 4095;
  for (int p = 1; p <= 4094; ++p) {
    long double v = 256.0L * std::log((p + 0.5L) / (4095.5L - p)) + 0.5L;
    StretchTable[p] = static_cast<uint16_t>(2048 + static_cast<int>(std::trunc(v)));
  }
  for (int p = 0; p < 4096; ++p) StretchCentred[p] = static_cast<int16_t>(StretchTable[p] - 2048);
  for (int n = 0; n < 256; ++n) HistoryCountStep[n] = n < 255 ? 1 : 0;
}

}  // namespace

// Once per process, whichever run or thread comes first; the others wait
// until the tables are filled.
void build_tables() {
  static std::once_flag built;
  std::call_once(built, fill_tables);
}

}  // namespace scrimp
