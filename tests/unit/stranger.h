#pragma once
// Listening TCP sockets on 127.0.0.1 on a free port: one of this process, and a server of
// another local user, a child process that drops to user `nobody` (65534), which needs
// root to change users.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <string>

namespace velmo::testing {

inline constexpr uid_t stranger_uid = 65534;

// Binds `fd` to 127.0.0.1 (or to `v6_address`, with `v6`) on `port` (0: a free one) and
// listens: the port it listens on, 0 when it could not. Async-signal-safe.
inline std::uint16_t listen_on(int fd, bool v6, in6_addr const& v6_address, std::uint16_t port)
{
    sockaddr_storage address{};
    socklen_t size = sizeof(sockaddr_in);
    if (v6) {
        auto& a6 = reinterpret_cast<sockaddr_in6&>(address);
        a6.sin6_family = AF_INET6;
        a6.sin6_addr = v6_address;
        a6.sin6_port = htons(port);
        size = sizeof a6;
    } else {
        auto& a4 = reinterpret_cast<sockaddr_in&>(address);
        a4.sin_family = AF_INET;
        a4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a4.sin_port = htons(port);
    }
    auto* any = reinterpret_cast<sockaddr*>(&address);
    if (fd < 0 || ::bind(fd, any, size) != 0 || ::listen(fd, 8) != 0 || ::getsockname(fd, any, &size) != 0)
        return 0;
    return ntohs(v6 ? reinterpret_cast<sockaddr_in6&>(address).sin6_port
                    : reinterpret_cast<sockaddr_in&>(address).sin_port);
}

// A listening socket of this process, as the sidecar's server is, on 127.0.0.1 (or on
// every address, IPv4 and IPv6, with `dual_stack`); closed with its owner.
class OwnServer {
public:
    explicit OwnServer(bool dual_stack = false)
        : m_fd(::socket(dual_stack ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0))
    {
        if (dual_stack) {
            int const off = 0;
            ::setsockopt(m_fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
        }
        m_port = listen_on(m_fd, dual_stack, in6addr_any, 0);
    }
    ~OwnServer() { close(); }
    OwnServer(OwnServer const&) = delete;
    OwnServer& operator=(OwnServer const&) = delete;

    // 0 when it could not listen.
    std::uint16_t port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // Ends the server: nobody listens on its port any more.
    void close()
    {
        if (m_fd >= 0) ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
    std::uint16_t m_port = 0;
};

// A server of user nobody on 127.0.0.1 (or on ::1, with `v6`), on `port` or on a free one.
class StrangerServer {
public:
    explicit StrangerServer(std::uint16_t port = 0, bool v6 = false)
    {
        if (::geteuid() != 0) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) serve(fds[1], port, v6);
        ::close(fds[1]);
        if (m_pid > 0 && ::read(fds[0], &m_port, sizeof m_port) != sizeof m_port) m_port = 0;
        ::close(fds[0]);
    }
    ~StrangerServer() { close(); }
    StrangerServer(StrangerServer const&) = delete;
    StrangerServer& operator=(StrangerServer const&) = delete;

    // 0 when it could not be started (not root, or the address taken).
    std::uint16_t port() const { return m_port; }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_port) + "/"; }
    // Ends the server: its socket no longer listens.
    void close()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

private:
    // Async-signal-safe calls only: the test process has threads.
    [[noreturn]] static void serve(int report, std::uint16_t wanted, bool v6)
    {
        if (::setgid(stranger_uid) != 0 || ::setuid(stranger_uid) != 0) ::_exit(1);
        int const fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM, 0);
        std::uint16_t const port = listen_on(fd, v6, in6addr_loopback, wanted);
        if (port == 0) ::_exit(1);
        if (::write(report, &port, sizeof port) != sizeof port) ::_exit(1);
        for (;;) ::pause();
    }

    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

}  // namespace velmo::testing
