#include "framework/console.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace fw {

namespace {

// Blocks SIGPIPE on this thread for the write and swallows one that the write raised,
// without touching the process-wide disposition.
class NoSigpipe {
public:
    NoSigpipe()
    {
        sigset_t pipe_only;
        sigemptyset(&pipe_only);
        sigaddset(&pipe_only, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        m_was_pending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipe_only, &m_old);
    }
    ~NoSigpipe()
    {
        if (m_raised && !m_was_pending) {
            sigset_t pipe_only;
            sigemptyset(&pipe_only);
            sigaddset(&pipe_only, SIGPIPE);
            timespec const now{0, 0};
            while (sigtimedwait(&pipe_only, nullptr, &now) < 0 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    NoSigpipe(NoSigpipe const&) = delete;
    NoSigpipe& operator=(NoSigpipe const&) = delete;
    void raised() { m_raised = true; }

private:
    sigset_t m_old;
    bool m_was_pending = false;
    bool m_raised = false;
};

}  // namespace

void write_console(ConsoleStream stream, std::string_view text)
{
    int const fd = stream == ConsoleStream::Out ? STDOUT_FILENO : STDERR_FILENO;
    NoSigpipe guard;
    while (!text.empty()) {
        ssize_t const n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && errno == EPIPE) guard.raised();
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace fw
