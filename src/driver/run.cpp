/*
 * Returns 0 at once, whatever the arguments are.
 */
#include "driver/run.h"

namespace scrimp {
int run_main(int, char**) { return 0; }
}
