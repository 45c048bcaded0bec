#include "framework/posix/instance_listener.h"

#include "framework/base/paths.h"
#include "framework/posix/unix_socket.h"
#include "framework/base/thread.h"

#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace fw::posix {

// Owned jointly by the handle and the thread, so the thread never sees a closed fd.
struct InstanceListener::Shared {
    UniqueFd listen_fd;
    UniqueFd stop_fd;  // eventfd, readable once the handle has gone
    OnHandOver on_hand_over;
    ListenerOptions options;
    uid_t uid = 0;
};

namespace {

void serve_connection(InstanceListener::Shared const& shared, UniqueFd client)
{
    if (!check_peer(client.get(), shared.uid)) return;
    auto const deadline = Clock::now() + shared.options.read_timeout;
    auto bytes = receive_until_eof(client.get(), shared.options.max_message, deadline, shared.stop_fd.get());
    if (!bytes) return;
    auto message = decode_hand_over(*bytes);
    if (!message) return;
    // The sender may already be gone; its copy ends either way.
    (void)send_all(client.get(), hand_over_ack, deadline);
    client.reset();  // lets the sender end before the message is delivered
    shared.on_hand_over(std::move(*message));
}

// Waits a little after a failed accept (out of descriptors, say) instead of spinning.
bool pause_unless_stopped(int stop_fd)
{
    pollfd fd{stop_fd, POLLIN, 0};
    return ::poll(&fd, 1, 100) == 0;
}

void serve(std::shared_ptr<InstanceListener::Shared> const& shared)
{
    for (;;) {
        pollfd fds[2] = {{shared->listen_fd.get(), POLLIN, 0}, {shared->stop_fd.get(), POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            return;
        }
        if (fds[1].revents != 0) return;
        if (fds[0].revents & (POLLERR | POLLNVAL)) return;
        if (!(fds[0].revents & POLLIN)) continue;
        UniqueFd client(::accept4(shared->listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC));
        if (!client) {
            if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
            if (!pause_unless_stopped(shared->stop_fd.get())) return;
            continue;
        }
        serve_connection(*shared, std::move(client));
    }
}

Result<UniqueFd> bind_and_listen(std::filesystem::path const& path)
{
    auto const address = FW_TRY(socket_address(path));
    auto fd = FW_TRY(stream_socket());
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        auto const err = os_error(errno);
        return fail(fmt::format("cannot remove the old socket {}: {}", path_to_text(path), err.message));
    }
    if (::bind(fd.get(), address.get(), address.size()) != 0 ||
        ::listen(fd.get(), 16) != 0) {
        auto const err = os_error(errno);
        return fail(fmt::format("cannot listen on {}: {}", path_to_text(path), err.message));
    }
    return fd;
}

}  // namespace

Result<InstanceListener> InstanceListener::start(std::filesystem::path socket_path, OnHandOver on_hand_over,
                                                 ListenerOptions options)
{
    auto shared = std::make_shared<Shared>();
    shared->listen_fd = FW_TRY(bind_and_listen(socket_path));
    shared->stop_fd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared->stop_fd) return std::unexpected(os_error(errno));
    shared->on_hand_over = std::move(on_hand_over);
    shared->options = options;
    shared->uid = ::geteuid();

    InstanceListener listener(std::move(socket_path), shared);
    FW_TRY_VOID(spawn_detached("single-instance", [shared] { serve(shared); }));
    return listener;
}

InstanceListener::InstanceListener(std::filesystem::path path, std::shared_ptr<Shared> shared)
    : m_path(std::move(path)), m_shared(std::move(shared))
{
}

InstanceListener& InstanceListener::operator=(InstanceListener&& other) noexcept
{
    if (this != &other) {
        stop();
        m_path = std::move(other.m_path);
        m_shared = std::move(other.m_shared);
    }
    return *this;
}

InstanceListener::~InstanceListener() { stop(); }

void InstanceListener::stop()
{
    if (!m_shared) return;
    // The name goes first, while the caller still holds the lock: once the lock is free
    // the path may belong to the next copy.
    ::unlink(m_path.c_str());
    std::uint64_t const one = 1;
    (void)!::write(m_shared->stop_fd.get(), &one, sizeof one);
    m_shared.reset();
}

}  // namespace fw::posix
