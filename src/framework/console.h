#pragma once
// The process's own standard streams.

#include <string_view>

namespace fw {

enum class ConsoleStream { Out, Err };

// Writes all of `text` to standard output or error, unbuffered. Failures (no stream, a
// pipe whose reader has gone) are ignored and never raise SIGPIPE. Any thread.
void write_console(ConsoleStream stream, std::string_view text);

}  // namespace fw
