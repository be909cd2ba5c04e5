/*
 * Defines the symbol pair that rank_reset starts from, initially 0 and 1.
 */
#include "compact/huffman.h"

namespace scrimp {
uint8_t top_symbol = 0;
uint8_t second_symbol = 1;
}  // namespace scrimp
