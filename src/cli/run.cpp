#include "cli/run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/console.h"
#include "base/memory.h"
#include "base/run_state.h"
#include "base/threads.h"
#include "cli/progress_line.h"
#include "cli/run_guard.h"
#include "driver/compress_pipeline.h"
#include "driver/decompress_pipeline.h"
#include "driver/file_layout.h"
#include "driver/input_copy.h"
#include "driver/member_layout.h"
#include "driver/permutation.h"
#include "driver/run_context.h"
#include "driver/run_input.h"
#include "driver/run_output.h"
#include "driver/run_settings.h"

namespace scrimp {

namespace {

enum class Mode { none, compress, decompress };

// The largest values the digit options take; a larger one is a usage error
// rather than a count that wraps around.
constexpr uint32_t kMaxThreads = 4096;
constexpr uint32_t kMaxCompact = 0xFFFFFFFF;

// Decimal digits from s, stopping at the first non-digit; no digit gives 0.
// False when the value is above max.
bool digits_value(const char* s, uint32_t max, uint32_t& value) {
  uint64_t v = 0;
  for (; *s >= '0' && *s <= '9'; ++s) {
    v = v * 10 + static_cast<uint64_t>(*s - '0');
    if (v > max) return false;
  }
  value = static_cast<uint32_t>(v);
  return true;
}

// A size: decimal digits and a suffix k, M or G (powers of 1024), or none
// for bytes; false unless it is min to max.
bool size_value(const char* s, uint64_t min, uint64_t max, uint64_t& size) {
  uint64_t v = 0;
  const char* at = s;
  for (; *at >= '0' && *at <= '9'; ++at) {
    v = v * 10 + uint64_t(*at - '0');
    if (v > max) return false;
  }
  if (at == s) return false;
  int shift = 0;
  if (*at == 'k' || *at == 'K')
    shift = 10, ++at;
  else if (*at == 'M')
    shift = 20, ++at;
  else if (*at == 'G')
    shift = 30, ++at;
  if (*at != '\0' || v > (max >> shift)) return false;
  v <<= shift;
  if (v < min) return false;
  size = v;
  return true;
}

// The most memory -m takes: 1 TiB.
constexpr uint64_t kMaxMemoryBudget = uint64_t(1) << 40;

void print_usage(std::FILE* to, const char* program) { std::fprintf(to, "Usage: %s e|d in out\n", program); }

[[noreturn]] void usage(const char* program) {
  print_usage(console(), program);
  std::exit(kExitUsage);
}

// --help: the usage line and the options, on standard output.
[[noreturn]] void help(const char* program) {
  print_usage(stdout, program);
  std::printf(
      "Compresses (e) or restores (d) the file in into the file out.\n"
      "Options, before the two paths, in any order (a later one overrides an earlier one):\n"
      "  e, d        the mode: an argument beginning with e compresses, with d restores\n"
      "  -tN         use N threads, at most %u (default: the processors available; -t and -t0 mean 1)\n"
      "  -cN         -c0 or -c keeps the data in plain memory (faster, more memory);\n"
      "              any other value, up to %u, uses compact storage (the default)\n"
      "  -bSIZE      compress in members of SIZE bytes (1M to 256M; suffixes k, M, G), each\n"
      "              checked when restored (default: one stream below 2 GiB, 256M above)\n"
      "  -mSIZE      members in flight at the same time take at most SIZE of memory\n"
      "              (default: the memory available); the file is the same for any -m\n"
      "  -pFILE      alphabet permutation: byte b is coded as byte b of FILE, which must hold\n"
      "              a permutation of 0..255; give the same -p to restore\n"
      "  --help      print this help and exit\n"
      "  --version   print the version and exit\n"
      "The file is the same for every -t and -c.\n",
      kMaxThreads, kMaxCompact);
  std::exit(kExitOk);
}

[[noreturn]] void version() {
  std::printf("scrimp %d.%d\n", SCRIMP_VERSION_MAJOR, SCRIMP_VERSION_MINOR);
  std::exit(kExitOk);
}

// A refusal or failure the driver reports itself; these go to standard error.
void complain(const char* format, const char* a, const char* b = nullptr) {
  std::fputs("scrimp: ", stderr);
  std::fprintf(stderr, format, a, b);
  std::fputc('\n', stderr);
}

[[noreturn]] void out_of_range(const char* program, const char* option, uint32_t max) {
  char most[32];
  std::snprintf(most, sizeof most, "%u", max);
  complain("%s: the value of this option is at most %s", option, most);
  usage(program);
}

// Scans the options (every argument but the last two), left to right. The
// permutation files named are loaded afterwards, in the same order, so that
// a usage error opens no file.
Mode scan_options(int argc, char** argv, RunSettings& settings, std::vector<const char*>& permutations) {
  Mode mode = Mode::none;
  for (int i = 1; i < argc - 2; ++i) {
    const char* a = argv[i];
    if (a[0] == 'd') {
      mode = Mode::decompress;
    } else if (a[0] == 'e') {
      mode = Mode::compress;
    } else if (a[0] == '-' && a[1] == 't') {
      if (!digits_value(a + 2, kMaxThreads, settings.threads)) out_of_range(argv[0], a, kMaxThreads);
    } else if (a[0] == '-' && a[1] == 'c') {
      if (!digits_value(a + 2, kMaxCompact, settings.compact)) out_of_range(argv[0], a, kMaxCompact);
    } else if (a[0] == '-' && a[1] == 'b') {
      if (!size_value(a + 2, kMinMemberSize, kMaxMemberSize, settings.member_size)) {
        complain("%s: the member size is 1M to 256M (a number with k, M or G, in powers of 1024)", a);
        usage(argv[0]);
      }
    } else if (a[0] == '-' && a[1] == 'm') {
      if (!size_value(a + 2, kMinMemberSize, kMaxMemoryBudget, settings.memory_budget)) {
        complain("%s: the memory for members in flight is 1M to 1024G (a number with k, M or G)", a);
        usage(argv[0]);
      }
    } else if (a[0] == '-' && a[1] == 'p') {
      permutations.push_back(a + 2);
    } else if (std::strcmp(a, "--help") == 0) {
      help(argv[0]);
    } else if (std::strcmp(a, "--version") == 0) {
      version();
    } else {
      usage(argv[0]);
    }
  }
  return mode;
}

// Loads a permutation file. One that cannot be opened or read ends the run
// with status 2 (a run without it would write a file that the same -p could
// not restore); one that is too short or not a permutation is a usage error.
void load_permutation_file(const char* path, RunSettings& settings) {
  switch (load_permutation(path, settings)) {
    case PERMUTATION_OK:
      return;
    case PERMUTATION_CANNOT_OPEN:
    case PERMUTATION_CANNOT_READ:
      std::fprintf(console(), "cannot open %s: %s\n", path, std::strerror(errno));
      std::exit(kExitInput);
    case PERMUTATION_TOO_SHORT:
      complain("permutation file %s is shorter than 256 bytes", path);
      std::exit(kExitUsage);
    case PERMUTATION_NOT_BIJECTIVE:
      complain("permutation file %s is not a permutation of the byte values 0..255", path);
      std::exit(kExitUsage);
  }
}

// Whether the path names the file that standard output is (/dev/stdout,
// /dev/fd/1, or the file standard output was redirected to).
bool names_standard_output(const char* path) {
  struct stat named, out;
  return stat(path, &named) == 0 && fstat(STDOUT_FILENO, &out) == 0 && named.st_dev == out.st_dev &&
         named.st_ino == out.st_ino;
}

// Bytes per uncompressed byte of the compact in-memory BWT. N = 0 gives 0/0,
// printed however the C library prints that value.
double model_space(uint32_t n, uint32_t k) {
  long double words16 = 4.0L * (n / 16);
  long double codes = (n * 0.015625L) * (k + 1);
  long double words128 = 4.0L * ((n + 127) / 128);
  return static_cast<double>((words16 + codes + words128) / n);
}

// The end of a failed run: the message, nothing of the output left behind.
[[noreturn]] void end_failed_run(RunContext& run, RunOutput& out, int status = -1) {
  progress_line_stop();
  guard_progress_line(false);
  complain("%s", run.error);
  discard_run_output(run, out);
  std::fclose(run.input);
  std::exit(status >= 0 ? status : run.input_damaged ? kExitDamaged : kExitRunFailed);
}

// A run that ran out of memory or met an internal error ends as a fatal
// error does: its message on the console, status -1; nothing of the output
// is left behind.
[[noreturn]] void end_fatal_run(RunContext& run, RunOutput& out) {
  progress_line_stop();
  guard_progress_line(false);
  print_fatal_message(console(), run.internal_code ? run.internal_code : FATAL_OUT_OF_MEMORY);
  discard_run_output(run, out);
  std::fclose(run.input);
  std::exit(-1);
}

// A stream to compress is copied into a file first (take_stream_copy).
void copy_stream_input(RunContext& run, RunOutput& out) {
  int status = take_stream_copy(run, out.temp_folder.c_str());
  if (status) end_failed_run(run, out, status == kExitInput ? kExitInput : -1);
}

}  // namespace

int run_main(int argc, char** argv, const RunHooks& hooks) {
  std::fprintf(stderr, "scrimp %d.%d, a Burrows-Wheeler and context-mixing file compressor\n",
               SCRIMP_VERSION_MAJOR, SCRIMP_VERSION_MINOR);

  // The program is one run: its state holds the console, and the progress
  // line's thread reads the counters of this run.
  RunState state;
  RunScope in_run(state);
  RunSettings settings;
  settings.threads = processor_count();
  reset_permutation(settings);
  settings.symbol_count = 0;
  settings.space_code = 0;

  const char* program = argc > 0 ? argv[0] : "scrimp";
  // No message may go into the data: when the output is standard output
  // itself, every message goes to standard error, from the first one on.
  if (argc >= 2 &&
      (output_kind(argv[argc - 1]) == OutputKind::standard_output || names_standard_output(argv[argc - 1]))) {
    std::fflush(stdout);
    state.console = stderr;
  }
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) help(program);
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) version();
  if (argc - 1 <= 2) usage(program);
  settings.compact = 1;
  std::vector<const char*> permutations;
  Mode mode = scan_options(argc, argv, settings, permutations);
  if (mode == Mode::none) usage(program);
  for (const char* path : permutations) load_permutation_file(path, settings);
  const bool compress = mode == Mode::compress;

  RunContext run;
  run.settings = &settings;
  run.input_path = argv[argc - 2];
  run.output_path = argv[argc - 1];
  run.pause = hooks.pause;
  run.notes = stderr;
  guard_run();
  run.temp_guard = &program_temp_guard();

  struct stat input_info;
  RunRefusal refusal = open_run_input(run, compress, input_info);
  if (refusal.status) {
    if (refusal.on_console)
      std::fprintf(console(), "%s\n", run.error);
    else
      complain("%s", run.error);
    return refusal.status;
  }
  const mode_t output_bits = output_mode(input_info, run.input_is_stream);
  pause_at(run, "opening");
  RunOutput out;
  switch (open_run_output(run, out, compress, hooks.named_temp_only)) {
    case OutputOpen::ok:
      break;
    case OutputOpen::cannot_open:
      std::fprintf(console(), "cannot open %s\n", run.output_path);
      std::fclose(run.input);
      return kExitOutput;
    case OutputOpen::refused:
      complain("%s", run.error);
      std::fclose(run.input);
      return kExitOutput;
  }
  run.temp_folder = out.temp_folder.c_str();

  pause_at(run, "created");

  if (settings.threads == 0) settings.threads = 1;
  std::FILE* out_console = console();
  std::fprintf(out_console, "Using %s-threaded mode, optimizing for %u core%s, %scompressing...\n",
               settings.threads <= 1 ? "single" : "multi", settings.threads, settings.threads <= 1 ? "" : "s",
               compress ? "" : "de");

  std::time_t start = std::time(nullptr);
  progress_line_start(stderr);
  guard_progress_line(is_terminal(stderr));
  if (compress && run.input_is_stream) {
    copy_stream_input(run, out);
    run.input_is_stream = false;  // from here on the input is the copy, a file
  }
  if (run.input_length > 0 || run.input_is_stream) {
    bool ok = contained_run(run, compress, state);
    if (!ok && (run.stop != StopReason::none || run.internal_code)) end_fatal_run(run, out);
    if (ok) ok = run_streams_clean(run);
    if (!ok) end_failed_run(run, out);
  }
  progress_line_stop();
  guard_progress_line(false);

  pause_at(run, "complete");
  if (!deliver_run_output(run, out, output_bits)) end_failed_run(run, out);
  std::fprintf(out_console, "Compressed model space: %.2fn\n",
               model_space(settings.symbol_count, settings.space_code));
  std::fprintf(out_console, "%" PRIu64 " -> %" PRIu64 ", %u sec\n", run.input_length, out.length,
               static_cast<uint32_t>(std::time(nullptr) - start));

  if (std::fclose(run.output) != 0 && out.kind != OutputKind::staged) {
    run.output = nullptr;
    record_failure(run, "cannot write %s", run.output_path);
    end_failed_run(run, out);
  }
  std::fclose(run.input);
  return kExitOk;
}

}  // namespace scrimp
