// The echo of the sidecar's output and the shell's own lines never wait for a stream that
// does not take them.
#include "framework/console.h"
#include "framework/posix/unique_fd.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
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

// Fills a pipe through a description of its own, so the pipe's own stays blocking.
void fill(int write_fd)
{
    ::fcntl(write_fd, F_SETPIPE_SZ, 4096);
    UniqueFd own(::open(("/proc/self/fd/" + std::to_string(write_fd)).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(own);
    std::string const chunk(4096, 'f');
    while (::write(own.get(), chunk.data(), chunk.size()) > 0) {
    }
}

bool sigpipe_pending()
{
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

TEST(WriteError, AFullStreamNeverHoldsTheWriterBack)
{
    for (bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "socket" : "pipe");
        Ends err = socket ? make_socket_pair() : make_pipe();
        if (socket) {
            int const small = 4096;
            ::setsockopt(err.write.get(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
            std::string const chunk(4096, 'f');
            while (::send(err.write.get(), chunk.data(), chunk.size(), MSG_DONTWAIT) > 0) {
            }
        } else {
            fill(err.write.get());
        }
        // A blocking write would never come back.
        for (int i = 0; i < 10000; ++i) write_error(err.write.get(), "velmo: dropped a page message: not a text\n");
        (void)drain(err.read.get());
        write_error(err.write.get(), "after\n");
        EXPECT_EQ(drain(err.read.get()), "after\n");
        EXPECT_FALSE(::fcntl(err.write.get(), F_GETFL) & O_NONBLOCK) << "the shared description is left as it was";
    }
}

TEST(WriteError, FollowsTheDescriptorToWhatItNamesNowAndIgnoresAGoneReader)
{
    Ends first = make_pipe();
    Ends second = make_pipe();
    UniqueFd err(::fcntl(first.write.get(), F_DUPFD_CLOEXEC, 10));
    write_error(err.get(), "one\n");
    ASSERT_EQ(::dup3(second.write.get(), err.get(), O_CLOEXEC), err.get());
    write_error(err.get(), "two\n");
    EXPECT_EQ(drain(first.read.get()), "one\n");
    EXPECT_EQ(drain(second.read.get()), "two\n");

    // No reader: no SIGPIPE ends the process, and none is left pending.
    second.read.reset();
    write_error(err.get(), "nobody\n");
    EXPECT_FALSE(sigpipe_pending());
}

TEST(BoundedErrorLines, WritesWhatTheBoundAdmits)
{
    Ends err = make_pipe();
    UniqueFd saved(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 10));
    ASSERT_EQ(::dup2(err.write.get(), STDERR_FILENO), STDERR_FILENO);
    BoundedErrorLines lines({2, std::chrono::hours(1)}, "tries");
    for (int i = 0; i < 5; ++i) lines.write([i] { return "try " + std::to_string(i) + "\n"; });
    ::dup2(saved.get(), STDERR_FILENO);
    EXPECT_EQ(drain(err.read.get()), "try 0\ntry 1\n");
}

}  // namespace
}  // namespace fw
