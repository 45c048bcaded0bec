#pragma once
// The process's own standard streams.

#include <csignal>
#include <string_view>

namespace fw {

enum class ConsoleStream { Out, Err };

// Writes to standard output and error for as long as it lives, on the thread that made
// it. SIGPIPE is held back on that thread meanwhile, so a stream whose reader has gone
// fails quietly instead of ending the process; a SIGPIPE raised so is swallowed at the
// end. One per task that echoes, not one per write: the mask costs system calls.
class ConsoleEcho {
public:
    ConsoleEcho();
    ~ConsoleEcho();
    ConsoleEcho(ConsoleEcho const&) = delete;
    ConsoleEcho& operator=(ConsoleEcho const&) = delete;

    // All of `text`, unbuffered; failures (no stream, a closed pipe) are ignored.
    void write(ConsoleStream stream, std::string_view text);

private:
    sigset_t m_old_mask;
    bool m_was_pending = false;
    bool m_raised = false;
};

}  // namespace fw
