// The program as the output tests build it: a run that stops at a named
// point until a signal ends it, so that a test can send the signal exactly
// there. SCRIMP_PAUSE_AT names the point (run_context.h lists them); on
// reaching it the run writes "paused at POINT" to standard error and waits.
// SCRIMP_NAMED_TEMP=1 stages the output under a temporary name, as on a file
// system without O_TMPFILE. Only this test binary reads them; the program
// itself has no setting outside its command line.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "cli/run.h"

namespace {

const char* pause_point = nullptr;

void pause_if_named(const char* point) {
  if (!pause_point || std::strcmp(point, pause_point) != 0) return;
  std::string line = std::string("paused at ") + point + "\n";
  if (write(STDERR_FILENO, line.data(), line.size()) < 0) std::_Exit(125);
  for (;;) pause();
}

}  // namespace

int main(int argc, char** argv) {
  pause_point = std::getenv("SCRIMP_PAUSE_AT");
  scrimp::RunHooks hooks;
  hooks.pause = pause_if_named;
  const char* named = std::getenv("SCRIMP_NAMED_TEMP");
  hooks.named_temp_only = named && std::strcmp(named, "1") == 0;
  return scrimp::run_main(argc, argv, hooks);
}
