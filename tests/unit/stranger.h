#pragma once
// A TCP server of another local user on 127.0.0.1: a child process that drops to user
// `nobody` (65534) and listens on a free port. Needs root to change users.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>

namespace velmo::testing {

inline constexpr uid_t stranger_uid = 65534;

class StrangerServer {
public:
    StrangerServer()
    {
        if (::geteuid() != 0) return;
        int fds[2];
        if (::pipe(fds) != 0) return;
        m_pid = ::fork();
        if (m_pid == 0) serve(fds[1]);
        ::close(fds[1]);
        if (m_pid > 0 && ::read(fds[0], &m_port, sizeof m_port) != sizeof m_port) m_port = 0;
        ::close(fds[0]);
    }
    ~StrangerServer()
    {
        if (m_pid <= 0) return;
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    StrangerServer(StrangerServer const&) = delete;
    StrangerServer& operator=(StrangerServer const&) = delete;

    // 0 when it could not be started (not root).
    std::uint16_t port() const { return m_port; }

private:
    // Async-signal-safe calls only: the test process has threads.
    [[noreturn]] static void serve(int report)
    {
        if (::setgid(stranger_uid) != 0 || ::setuid(stranger_uid) != 0) ::_exit(1);
        int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd, 8) != 0 ||
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            ::_exit(1);
        std::uint16_t const port = ntohs(address.sin_port);
        if (::write(report, &port, sizeof port) != sizeof port) ::_exit(1);
        for (;;) ::pause();
    }

    pid_t m_pid = -1;
    std::uint16_t m_port = 0;
};

}  // namespace velmo::testing
