#pragma once
// Thin helpers over Unix-domain stream sockets: addresses, the peer's user, and reads and
// writes bounded by a deadline.

#include "framework/base/error.h"
#include "framework/posix/unique_fd.h"

#include <sys/types.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace fw::posix {

using Clock = std::chrono::steady_clock;

// The address of the socket file at `path`. A path too long for sun_path (108 bytes; a
// deep data directory) is named through a descriptor of its folder instead,
// "/proc/self/fd/<n>/<name>", which stays open as long as this value.
class SocketAddress {
public:
    sockaddr const* get() const { return reinterpret_cast<sockaddr const*>(&m_address); }
    socklen_t size() const { return sizeof m_address; }

private:
    friend Result<SocketAddress> socket_address(std::filesystem::path const& path);
    sockaddr_un m_address{};
    UniqueFd m_folder;
};

Result<SocketAddress> socket_address(std::filesystem::path const& path);

// A new close-on-exec stream socket.
Result<UniqueFd> stream_socket();

// Success when the process at the other end of `fd` runs as `uid`.
Result<void> check_peer(int fd, uid_t uid);

// Reads until the peer closes its half. Fails when more than `max` bytes arrive, when the
// deadline passes, or as soon as `stop_fd` (if not -1) becomes readable.
Result<std::string> receive_until_eof(int fd, std::size_t max, Clock::time_point deadline, int stop_fd = -1);

// Writes all of `bytes` (no SIGPIPE) before the deadline.
Result<void> send_all(int fd, std::string_view bytes, Clock::time_point deadline);

}  // namespace fw::posix
