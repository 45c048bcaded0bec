#include "framework/posix/instance_client.h"

#include "framework/posix/unix_socket.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace fw::posix {

namespace {

timeval as_timeval(Clock::duration d)
{
    auto const us = std::chrono::duration_cast<std::chrono::microseconds>(d).count();
    if (us <= 0) return timeval{0, 1};
    return timeval{static_cast<time_t>(us / 1'000'000), static_cast<suseconds_t>(us % 1'000'000)};
}

}  // namespace

HandOverResult send_hand_over(std::filesystem::path const& socket_path, HandOver const& message,
                              std::chrono::milliseconds budget)
{
    auto const deadline = Clock::now() + budget;
    auto const address = socket_address(socket_path);
    auto fd = stream_socket();
    if (!address || !fd) return HandOverResult::NoRunningCopy;

    // A connect to a busy listener waits for room in its backlog; bound that wait too.
    timeval const timeout = as_timeval(deadline - Clock::now());
    ::setsockopt(fd->get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    if (::connect(fd->get(), address->get(), address->size()) != 0) {
        bool const busy = errno == EAGAIN || errno == EINTR || errno == ETIMEDOUT;
        return busy ? HandOverResult::NotAcknowledged : HandOverResult::NoRunningCopy;
    }
    // Our arguments and token go to this user's copy only.
    if (!check_peer(fd->get(), ::geteuid())) return HandOverResult::NoRunningCopy;

    if (!send_all(fd->get(), encode_hand_over(message), deadline)) return HandOverResult::NotAcknowledged;
    ::shutdown(fd->get(), SHUT_WR);
    auto answer = receive_until_eof(fd->get(), hand_over_ack.size(), deadline);
    return answer && *answer == hand_over_ack ? HandOverResult::Delivered : HandOverResult::NotAcknowledged;
}

}  // namespace fw::posix
