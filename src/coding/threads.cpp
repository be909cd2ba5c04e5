/*
 * A bare Job's run ends the process through fatal.
 */
#include "coding/threads.h"

#include "coding/memory.h"

namespace scrimp {
void Job::run() { fatal(FATAL_ABSTRACT_CALL); }
}
