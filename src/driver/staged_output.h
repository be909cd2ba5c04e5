// An output file that is written without its name and named only once it
// is complete, so that a run that fails or is killed leaves nothing at the
// output path, and a file that was there stays as it was until the new one
// replaces it whole.
//
// The file is created in the folder of the output path (after following
// symbolic links: a link keeps pointing where it did, and its target is
// replaced), mode 0600 while it is written, with O_TMPFILE: it has no name,
// so it goes away with its last descriptor, whatever ends the process. Where
// the file system refuses O_TMPFILE it is created under a temporary name
// ".scrimp-XXXXXX" beside the output path instead, recorded with the run's
// TempNameGuard (the program's: run_guard.h) so that a signal or an exit
// removes it. At the end the file gets its final
// permission bits, is synced to the disk, and takes the output path: linked
// there, or linked under a temporary name and renamed over a file that
// exists. The folder holds the old and the new file until then; other hard
// links to the old file keep the old data.
#pragma once
#include <signal.h>
#include <sys/types.h>

#include <cstdio>
#include <string>

namespace scrimp {

// Whoever removes a file's temporary name when the process is cut short
// (the program's signal guard); a run of the library has none. A name is
// recorded before a file takes it and forgotten once it is renamed into
// place or removed, with the guard's signals held off the calling thread,
// so that the name and the file change together.
struct TempNameGuard {
  bool (*record)(const char* path);  // false: the name cannot be recorded
  void (*forget)();
  void (*hold_signals)(sigset_t* saved);
  void (*restore_signals)(const sigset_t* saved);
};

struct StagedOutput {
  std::string target;     // the path that receives the file, symbolic links followed
  std::string folder;     // the folder of target
  std::string temp_name;  // the file's temporary name, or empty when it has none
  const TempNameGuard* guard = nullptr;
};

// Follows the symbolic links of path's last component (a link to a link, a
// link relative to its own folder) to the path they end at, which may not
// exist yet. Gives path itself when it is no link.
std::string follow_links(const char* path);

// Creates the file for path, open for reading and writing at its start.
// unnamed false skips O_TMPFILE (for tests of the other way). Returns null
// with errno set when neither way works.
std::FILE* stage_output(StagedOutput& staged, const char* path, bool unnamed = true);

// Flushes the file, sets its mode, syncs it and gives it the target path.
// Returns false with errno set when any step fails; the file stays open and
// unnamed (or under its temporary name) for discard_staged.
bool put_in_place(StagedOutput& staged, std::FILE* file, mode_t mode);

// Removes the temporary name, if the file has one. The file itself goes with
// its last descriptor.
void discard_staged(StagedOutput& staged);

}  // namespace scrimp
