#include "driver/compress_pipeline.h"

namespace scrimp {

// The passes are not in place yet: the output stays empty.
bool compress_file(RunContext&) { return true; }

}  // namespace scrimp
