#pragma once
// The process's own standard streams.

#include "framework/posix/unique_fd.h"

#include <csignal>
#include <string_view>

namespace fw {

enum class ConsoleStream { Out, Err };

// Writes to standard output and error for as long as it lives, on the thread that made
// it, without ever waiting for them: a stream that does not take the bytes at once (a
// terminal paused with Ctrl+S, a pipe into a pager nobody reads) loses what does not
// fit, and one line on standard error says so, once. The streams' own descriptions are
// left as they are (a FIFO or terminal is opened anew without blocking), so the program
// that shares them sees no change. SIGPIPE is held back on that thread meanwhile, so a
// stream whose reader has gone fails quietly instead of ending the process; a SIGPIPE
// raised so is swallowed at the end. One per task that echoes, not one per write.
class ConsoleEcho {
public:
    ConsoleEcho();
    // The two descriptors in place of standard output and error (tests).
    ConsoleEcho(int out_fd, int err_fd);
    ~ConsoleEcho();
    ConsoleEcho(ConsoleEcho const&) = delete;
    ConsoleEcho& operator=(ConsoleEcho const&) = delete;

    // As much of `text` as the stream takes now; failures (no stream, a closed pipe) are
    // ignored.
    void write(ConsoleStream stream, std::string_view text);

    // How one stream is written without blocking.
    struct Sink {
        enum class Kind { Plain, Socket, Polled };
        int fd = -1;
        posix::UniqueFd reopened;  // non-blocking, for a FIFO or a terminal
        Kind kind = Kind::Plain;
    };

private:
    enum class Outcome { Written, Full, Failed };
    Outcome write_all(Sink& sink, std::string_view text);

    Sink m_out;
    Sink m_err;
    bool m_told_full = false;
    sigset_t m_old_mask;
    bool m_was_pending = false;
    bool m_raised = false;
};

}  // namespace fw
