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
#include <type_traits>

namespace fw {

namespace {

sigset_t only_sigpipe()
{
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGPIPE);
    return set;
}

ConsoleSink sink_for(int fd)
{
    ConsoleSink sink;
    sink.fd = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return sink;
    if (S_ISSOCK(st.st_mode)) {
        sink.kind = ConsoleSink::Kind::Socket;
    } else if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) {
        // A description of our own: O_NONBLOCK on the shared one would reach the
        // terminal's shell or the pager too.
        auto const path = fmt::format("/proc/self/fd/{}", fd);
        sink.reopened = posix::UniqueFd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (sink.reopened) sink.fd = sink.reopened.get();
        else if (!(::fcntl(fd, F_GETFL) & O_NONBLOCK)) sink.kind = ConsoleSink::Kind::Polled;
    }
    // A regular file (or block device) takes every write without waiting on a reader.
    return sink;
}

// One write that never waits: -1 with EAGAIN when the stream has no room now.
ssize_t write_now(int fd, ConsoleSink::Kind kind, std::string_view text)
{
    switch (kind) {
    case ConsoleSink::Kind::Socket: return ::send(fd, text.data(), text.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    case ConsoleSink::Kind::Polled: {
        // Room for PIPE_BUF bytes once poll says writable, for a pipe or a terminal.
        pollfd p{fd, POLLOUT, 0};
        int const rc = ::poll(&p, 1, 0);
        if (rc < 0) return -1;
        if (rc == 0 || !(p.revents & POLLOUT)) {
            errno = (p.revents & (POLLERR | POLLHUP)) ? EPIPE : EAGAIN;
            return -1;
        }
        return ::write(fd, text.data(), std::min<std::size_t>(text.size(), PIPE_BUF));
    }
    case ConsoleSink::Kind::Plain: break;
    }
    return ::write(fd, text.data(), text.size());
}

enum class Outcome { Written, Full, Failed };

Outcome write_all(int fd, ConsoleSink::Kind kind, std::string_view text, SigpipeHold& hold)
{
    while (!text.empty()) {
        ssize_t const n = write_now(fd, kind, text);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Outcome::Full;
        if (n <= 0) {
            if (n < 0 && errno == EPIPE) hold.raised();
            return Outcome::Failed;
        }
        text.remove_prefix(static_cast<std::size_t>(n));
    }
    return Outcome::Written;
}

// How write_error last found a descriptor, and the sink it made for it, kept for the
// process's life. Nothing here has a destructor, so a line written while the process's
// static objects are torn down still finds it as it was.
struct FoundStream {
    bool known = false;
    int fd = -1;
    dev_t device = 0;
    ino_t inode = 0;
    mode_t mode = 0;
    int write_fd = -1;
    int reopened = -1;  // ours, closed once the descriptor names another stream
    ConsoleSink::Kind kind = ConsoleSink::Kind::Plain;
};

struct ErrorStream {
    std::mutex mutex;
    FoundStream found;
};
static_assert(std::is_trivially_destructible_v<ErrorStream>);

constinit ErrorStream error_stream;

}  // namespace

SigpipeHold::SigpipeHold()
{
    sigset_t pending;
    sigpending(&pending);
    m_was_pending = sigismember(&pending, SIGPIPE) == 1;
    sigset_t const pipe = only_sigpipe();
    pthread_sigmask(SIG_BLOCK, &pipe, &m_old_mask);
}

SigpipeHold::~SigpipeHold()
{
    if (m_raised && !m_was_pending) {
        sigset_t const pipe = only_sigpipe();
        timespec const now{0, 0};
        while (sigtimedwait(&pipe, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &m_old_mask, nullptr);
}

ConsoleEcho::ConsoleEcho() : ConsoleEcho(STDOUT_FILENO, STDERR_FILENO) {}

ConsoleEcho::ConsoleEcho(int out_fd, int err_fd) : m_out(sink_for(out_fd)), m_err(sink_for(err_fd)) {}

void ConsoleEcho::write(ConsoleStream stream, std::string_view text)
{
    ConsoleSink const& sink = stream == ConsoleStream::Out ? m_out : m_err;
    if (write_all(sink.fd, sink.kind, text, m_hold) != Outcome::Full || m_told_full) return;
    m_told_full = true;
    (void)write_all(m_err.fd, m_err.kind,
                    stream == ConsoleStream::Out
                        ? "velmo: standard output takes no more for now; the sidecar's echo there is cut\n"
                        : "velmo: standard error takes no more for now; the sidecar's echo there is cut\n",
                    m_hold);
}

namespace {

void write_parts(int fd, std::initializer_list<std::string_view> parts)
{
    std::lock_guard const lock(error_stream.mutex);
    FoundStream& found = error_stream.found;
    struct stat st {};
    if (::fstat(fd, &st) != 0) return;
    if (!found.known || found.fd != fd || found.device != st.st_dev || found.inode != st.st_ino ||
        found.mode != st.st_mode) {
        if (found.reopened >= 0) ::close(found.reopened);
        ConsoleSink sink = sink_for(fd);
        found = {.known = true, .fd = fd, .device = st.st_dev, .inode = st.st_ino, .mode = st.st_mode,
                 .write_fd = sink.fd, .reopened = sink.reopened.release(), .kind = sink.kind};
    }
    SigpipeHold hold;
    for (std::string_view part : parts)
        if (write_all(found.write_fd, found.kind, part, hold) != Outcome::Written) return;
}

}  // namespace

std::string printable(std::string_view text, std::size_t limit)
{
    std::string out;
    for (char c : text.substr(0, limit)) out.push_back(c >= 0x20 && c < 0x7F ? c : '?');
    if (text.size() > limit) out += "...";
    return out;
}

void write_error(std::string_view text) { write_parts(STDERR_FILENO, {text}); }

void write_error(std::initializer_list<std::string_view> parts) { write_parts(STDERR_FILENO, parts); }

void write_error(int fd, std::string_view text) { write_parts(fd, {text}); }

}  // namespace fw
