// The sorter's view of the text: positions are compared, classified and
// emitted only through this interface.
#pragma once
#include <cstdint>

namespace scrimp {
constexpr uint32_t NO_POSITION = 0xFFFFFFFFu;
}
