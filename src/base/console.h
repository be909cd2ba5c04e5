// The console: the stream that receives the messages, and the few system
// calls behind the progress display and the file offsets it follows.
#pragma once
#include <cstdint>
#include <cstdio>

namespace scrimp {

// The stream that receives the console messages of the calling thread's run
// (RunState::console; standard output when the run names none).
std::FILE* console();

// Whether the stream is a terminal.
bool is_terminal(std::FILE* stream);

// The columns of the terminal under a stream, or 80 when it does not tell.
uint32_t terminal_width(std::FILE* stream);

// The descriptor under a stream, or -1.
int descriptor_of(std::FILE* stream);

// The file offset of a descriptor (how far it has been read or written),
// without moving it; -1 when it has none (a pipe) or for fd = -1.
int64_t descriptor_offset(int fd);

// Sleeps for about that many milliseconds.
void pause_milliseconds(uint32_t milliseconds);

}  // namespace scrimp
