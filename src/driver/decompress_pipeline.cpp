#include "driver/decompress_pipeline.h"

namespace scrimp {

// The passes are not in place yet: the output stays empty.
bool decompress_file(RunContext&) { return true; }

}  // namespace scrimp
