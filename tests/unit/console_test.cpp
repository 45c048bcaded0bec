// The echo of the sidecar's output never waits for a stream that does not take it.
#include "framework/console.h"
#include "framework/posix/unique_fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace fw {
namespace {

using posix::UniqueFd;

struct Ends {
    UniqueFd read;
    UniqueFd write;
};

Ends make_pipe()
{
    int fds[2];
    EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

Ends make_socket_pair()
{
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// Whatever the read end holds now.
std::string drain(int fd)
{
    std::string all;
    char buffer[65536];
    for (;;) {
        ssize_t const n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        ssize_t const got = n < 0 && errno == ENOTSOCK ? -2 : n;
        if (got == -2) {
            int const flags = ::fcntl(fd, F_GETFL);
            ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
            ssize_t const r = ::read(fd, buffer, sizeof buffer);
            ::fcntl(fd, F_SETFL, flags);
            if (r <= 0) return all;
            all.append(buffer, static_cast<std::size_t>(r));
            continue;
        }
        if (got <= 0) return all;
        all.append(buffer, static_cast<std::size_t>(got));
    }
}

TEST(ConsoleEcho, AStreamNobodyReadsLosesWhatDoesNotFitAndSaysSoOnce)
{
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        Ends out = socket ? make_socket_pair() : make_pipe();
        Ends err = make_pipe();
        std::string const line(1 << 20, 'x');
        {
            ConsoleEcho echo(out.write.get(), err.write.get());
            // Far more than the stream holds; a blocking echo would never come back.
            for (int i = 0; i < 8; ++i) echo.write(ConsoleStream::Out, line);
            std::string const notice = drain(err.read.get());
            EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 1) << notice;
            EXPECT_NE(notice.find("standard output"), std::string::npos) << notice;

            // Once the reader takes again, the echo goes on.
            std::string const held = drain(out.read.get());
            EXPECT_GT(held.size(), 0u);
            EXPECT_LT(held.size(), 8 * line.size());
            echo.write(ConsoleStream::Out, "after\n");
            EXPECT_EQ(drain(out.read.get()), "after\n");
            echo.write(ConsoleStream::Err, "to error\n");
            EXPECT_EQ(drain(err.read.get()), "to error\n");
        }
        EXPECT_FALSE(::fcntl(out.write.get(), F_GETFL) & O_NONBLOCK) << "the shared description is left as it was";
    }
}

TEST(ConsoleEcho, AStreamWhoseReaderHasGoneIsIgnored)
{
    Ends out = make_pipe();
    out.read.reset();
    ConsoleEcho echo(out.write.get(), out.write.get());
    echo.write(ConsoleStream::Out, "nobody\n");
    echo.write(ConsoleStream::Err, "nobody\n");
}

}  // namespace
}  // namespace fw
