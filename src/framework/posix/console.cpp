#include "framework/console.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace fw {

namespace {

sigset_t only_sigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

}  // namespace

ConsoleEcho::ConsoleEcho()
{
    sigset_t pending;
    sigpending(&pending);
    m_was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t const pipe = only_sigpipe();
    pthread_sigmask(SIG_BLOCK, &pipe, &m_old_mask);
}

ConsoleEcho::~ConsoleEcho()
{
    if (m_raised && !m_was_pending) {
        sigset_t const pipe = only_sigpipe();
        timespec const now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
}

void ConsoleEcho::write(ConsoleStream stream, std::string_view text)
{
    int const fd = stream == ConsoleStream::Out ? STDOUT_FILENO : STDERR_FILENO;
    while (!text.empty()) {
        ssize_t const n = ::write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n < 0 && errno == EPIPE) m_raised = true;
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
}

}  // namespace fw
