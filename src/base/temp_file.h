// Unnamed scratch files, for data that must be read more than once but
// arrives as a stream. The file has no name from the start (O_TMPFILE), or
// its name is removed right after it is created (mkstemp, then unlink), so
// it goes away with its last descriptor: at the close, at the exit, or when
// the process is killed. Mode 0600 either way.
#pragma once
#include <cstdio>

namespace scrimp {

// An unnamed file in folder, open for reading and writing; null (with errno
// set) when none can be created there. Tries O_TMPFILE first and falls back
// to open_unlinked_temp on filesystems that do not support it.
std::FILE* open_unnamed_temp(const char* folder);

// The fallback alone: a file created in folder under a unique name
// (".scrimp-XXXXXX") whose name is removed at once. Between those two calls a
// killed process leaves that name behind.
std::FILE* open_unlinked_temp(const char* folder);

}  // namespace scrimp
