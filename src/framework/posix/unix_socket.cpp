#include "framework/posix/unix_socket.h"

#include "framework/base/paths.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace fw::posix {

namespace {

enum class Wait { Ready, TimedOut, Stopped, Failed };

// Waits for `events` on `fd`, the deadline, or `stop_fd`, whichever comes first.
Wait wait_for(int fd, short events, Clock::time_point deadline, int stop_fd)
{
    for (;;) {
        auto const left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return Wait::TimedOut;
        pollfd fds[2] = {{fd, events, 0}, {stop_fd, POLLIN, 0}};
        int const rc = ::poll(fds, stop_fd >= 0 ? 2 : 1, static_cast<int>(std::min<long long>(left, 60'000)));
        if (rc < 0) {
            if (errno == EINTR) continue;
            return Wait::Failed;
        }
        if (rc == 0) continue;
        if (stop_fd >= 0 && fds[1].revents != 0) return Wait::Stopped;
        if (fds[0].revents & (events | POLLHUP | POLLERR)) return Wait::Ready;
        if (fds[0].revents & POLLNVAL) return Wait::Failed;
    }
}

Error wait_error(Wait wait)
{
    switch (wait) {
    case Wait::TimedOut: return Error{"timed out"};
    case Wait::Stopped: return Error{"stopped"};
    default: return os_error(errno);
    }
}

}  // namespace

Result<SocketAddress> socket_address(std::filesystem::path const& path)
{
    SocketAddress address;
    address.m_address.sun_family = AF_UNIX;
    std::string name = path.native();
    if (name.size() >= sizeof address.m_address.sun_path) {
        auto const folder = path.parent_path();
        address.m_folder = UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!address.m_folder) {
            auto const err = os_error(errno);
            return fail(fmt::format("cannot open the socket's folder {}: {}", path_to_text(folder), err.message));
        }
        name = fmt::format("/proc/self/fd/{}/{}", address.m_folder.get(), path.filename().native());
        if (name.size() >= sizeof address.m_address.sun_path)
            return fail(fmt::format("the socket path {} is too long", path_to_text(path)));
    }
    std::memcpy(address.m_address.sun_path, name.c_str(), name.size() + 1);
    return address;
}

Result<UniqueFd> stream_socket()
{
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return std::unexpected(os_error(errno));
    return fd;
}

Result<void> check_peer(int fd, uid_t uid)
{
    ucred peer{};
    socklen_t size = sizeof peer;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) return std::unexpected(os_error(errno));
    if (peer.uid != uid) return fail(fmt::format("peer of user {} refused", peer.uid));
    return {};
}

Result<std::string> receive_until_eof(int fd, std::size_t max, Clock::time_point deadline, int stop_fd)
{
    std::string data;
    char buffer[16 * 1024];
    for (;;) {
        if (auto wait = wait_for(fd, POLLIN, deadline, stop_fd); wait != Wait::Ready) return std::unexpected(wait_error(wait));
        ssize_t const n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n == 0) return data;
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(os_error(errno));
        }
        if (data.size() + static_cast<std::size_t>(n) > max) return fail("message too large");
        data.append(buffer, static_cast<std::size_t>(n));
    }
}

Result<void> send_all(int fd, std::string_view bytes, Clock::time_point deadline)
{
    while (!bytes.empty()) {
        if (auto wait = wait_for(fd, POLLOUT, deadline, -1); wait != Wait::Ready) return std::unexpected(wait_error(wait));
        ssize_t const n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return std::unexpected(os_error(errno));
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

}  // namespace fw::posix
