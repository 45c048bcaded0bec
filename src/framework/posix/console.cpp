#include "framework/console.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits.h>
#include <poll.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

ConsoleEcho::Sink sink_for(int fd)
{
    ConsoleEcho::Sink sink;
    sink.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return sink;
    if (S_ISSOCK(st.st_mode)) {
        sink.kind = ConsoleEcho::Sink::Kind::Socket;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // A description of our own: O_NONBLOCK on the shared one would reach the
        // terminal's shell or the pager too.
        auto const path = fmt::format("/proc/self/fd/{}", fd);
        sink.reopened = posix::UniqueFd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (sink.reopened) sink.fd = sink.reopened.get();
        else if (!(::fcntl(fd, F_GETFL) & O_NONBLOCK)) sink.kind = ConsoleEcho::Sink::Kind::Polled;
    }
    // A regular file (or block device) takes every write without waiting on a reader.
    return sink;
}

// One write that never waits: -1 with EAGAIN when the stream has no room now.
ssize_t write_now(ConsoleEcho::Sink const& sink, std::string_view text)
{
    switch (sink.kind) {
    case ConsoleEcho::Sink::Kind::Socket: return ::send(sink.fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    case ConsoleEcho::Sink::Kind::Polled: {
        // Room for PIPE_BUF bytes once poll says writable, for a pipe or a terminal.
        pollfd p{sink.fd, POLLOUT, 0};
        int const rc = ::poll(&p, 1, 0);
        if (rc < 0) return -1;
        if (rc == 0 || !(p.revents & POLLOUT)) {
            errno = (p.revents & (POLLERR | POLLHUP)) ? EPIPE : EAGAIN;
            return -1;
        }
        return ::write(sink.fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    }
    case ConsoleEcho::Sink::Kind::Plain: break;
    }
    return ::write(sink.fd, text.data(), text.size());
}

}  // namespace

ConsoleEcho::ConsoleEcho() : ConsoleEcho(STDOUT_FILENO, STDERR_FILENO) {}

ConsoleEcho::ConsoleEcho(int out_fd, int err_fd) : m_out(sink_for(out_fd)), m_err(sink_for(err_fd))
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

ConsoleEcho::Outcome ConsoleEcho::write_all(Sink& sink, std::string_view text)
{
    while (!text.empty()) {
        ssize_t const n = write_now(sink, text);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Outcome::Full;
        if (n <= 0) {
            if (n < 0 && errno == EPIPE) m_raised = true;
            return Outcome::Failed;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return Outcome::Written;
}

void ConsoleEcho::write(ConsoleStream stream, std::string_view text)
{
    if (write_all(stream == ConsoleStream::Out ? m_out : m_err, text) != Outcome::Full || m_told_full) return;
    m_told_full = true;
    (void)write_all(m_err, stream == ConsoleStream::Out
                               ? "velmo: standard output takes no more for now; the sidecar's echo there is cut\n"
                               : "velmo: standard error takes no more for now; the sidecar's echo there is cut\n");
}

}  // namespace fw
