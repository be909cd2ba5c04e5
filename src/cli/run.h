// The entry point of a run: argument scan, files, messages, pipeline, report.
#pragma once

namespace scrimp {

// Exit statuses of a run (a fatal error ends with -1).
constexpr int kExitOk = 0;
constexpr int kExitUsage = 1;      // bad option, no mode, too few arguments, bad permutation file
constexpr int kExitInput = 2;      // input cannot be opened, or is not a regular file or a stream
constexpr int kExitOutput = 3;     // output cannot be created, is the input, or is not a regular file
constexpr int kExitRunFailed = 4;  // the run failed after it started (read or write error)
constexpr int kExitDamaged = 5;    // decompression: the compressed input is damaged

// What a test build of the program sets; the program itself sets nothing.
struct RunHooks {
  void (*pause)(const char* point) = nullptr;  // see pause_at in run_context.h
  bool named_temp_only = false;  // stage the output under a temporary name, as without O_TMPFILE
};

int run_main(int argc, char** argv, const RunHooks& hooks = {});

}  // namespace scrimp
