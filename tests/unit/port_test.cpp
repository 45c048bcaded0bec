#include "sidecar/port.h"

#include "temp_dir.h"

#include "framework/posix/unique_fd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <thread>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using fw::posix::UniqueFd;
using testing::TempDir;
using testing::write_file;

struct ParseCase {
    std::string content;
    std::optional<std::uint16_t> port;
};

TEST(PortParse, AcceptsOnlyOneDecimalPortWithOptionalPlusAndWhiteSpace)
{
    using std::nullopt;
    ParseCase const cases[] = {
        {"8080\n", 8080},
        {"+8080", 8080},
        {" 8080 ", 8080},
        {"08080", 8080},
        {"65535", 65535},
        {"1", 1},
        {"\t\r\n\v\f 8080\r\n", 8080},
        {"\u00a08080\u3000", 8080},                     // NO-BREAK SPACE, IDEOGRAPHIC SPACE
        {"\u20288080\u0085\u200a\u202f\u205f", 8080},  // every non-ASCII class at the ends
        {"\u16808080\u2029\u2000", 8080},
        {"0", nullopt},
        {"-8080", nullopt},
        {"+", nullopt},
        {"-", nullopt},
        {"++8080", nullopt},
        {"+-8080", nullopt},
        {"65536", nullopt},
        {"99999999999999999999", nullopt},
        {"8080a", nullopt},
        {"8080 8081", nullopt},
        {"", nullopt},
        {" \n ", nullopt},
        {"8\u00a0080", nullopt},              // white space inside
        {"\xef\xbb\xbf" "8080", nullopt},     // byte-order mark
        {std::string("\xff\xfe" "8\0" "0\0" "8\0" "0\0", 10), nullopt},  // UTF-16 with its mark
        {std::string("8\0" "0\0" "8\0" "0\0", 8), nullopt},  // UTF-16 without one
        {"\u200b8080", nullopt},              // ZERO WIDTH SPACE is no White_Space
        {"\xc3" "8080", nullopt},             // invalid UTF-8
        {"８０８０", nullopt},                // full-width digits
    };
    for (auto const& c : cases) EXPECT_EQ(parse_port(c.content), c.port) << '"' << c.content << '"';
}

// A loopback TCP socket on an ephemeral port, listening when asked.
struct Listener {
    Listener()
    {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
        socklen_t length = sizeof address;
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }
    void listen() { ::listen(fd.get(), 8); }

    UniqueFd fd{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)};
    std::uint16_t port = 0;
};

TEST(WaitForPort, ReturnsAnAnnouncedPortThatAccepts)
{
    TempDir dir;
    Listener server;
    server.listen();
    write_file(dir / "runtime-port", " +0" + std::to_string(server.port) + "\r\n");
    EXPECT_EQ(wait_for_port(dir / "runtime-port"), server.port);
}

TEST(WaitForPort, FallsBackWhenNothingUsableIsAnnounced)
{
    TempDir dir;
    EXPECT_EQ(wait_for_port(dir / "runtime-port", 300ms), fallback_port);  // no file at all
    Listener closed;  // bound, never listening: connections are refused
    write_file(dir / "runtime-port", std::to_string(closed.port));
    EXPECT_EQ(wait_for_port(dir / "runtime-port", 300ms), fallback_port);
}

TEST(WaitForPort, OnlyASmallRegularFileIsRead)
{
    TempDir dir;
    Listener server;
    server.listen();
    auto const port_file = dir / "runtime-port";
    std::string const port = std::to_string(server.port);

    // A FIFO nobody writes would block the open or the read; a device never ends.
    ASSERT_EQ(::mkfifo(port_file.c_str(), 0600), 0);
    EXPECT_EQ(wait_for_port(port_file, 300ms), fallback_port);
    std::filesystem::remove(port_file);
    std::filesystem::create_symlink("/dev/zero", port_file);
    EXPECT_EQ(wait_for_port(port_file, 300ms), fallback_port);
    std::filesystem::remove(port_file);

    write_file(port_file, port + std::string(max_port_file_size - port.size(), ' '));
    EXPECT_EQ(wait_for_port(port_file, 300ms), server.port);
    write_file(port_file, port + std::string(max_port_file_size - port.size() + 1, ' '));
    EXPECT_EQ(wait_for_port(port_file, 300ms), fallback_port);

    // A link to a regular file is read through.
    std::filesystem::remove(port_file);
    write_file(dir / "announced", port + "\n");
    std::filesystem::create_symlink(dir / "announced", port_file);
    EXPECT_EQ(wait_for_port(port_file, 300ms), server.port);
}

TEST(WaitForPort, KeepsTryingUntilTheServerListens)
{
    TempDir dir;
    Listener server;
    write_file(dir / "runtime-port", std::to_string(server.port));
    std::thread later([&] {
        std::this_thread::sleep_for(600ms);
        server.listen();
    });
    EXPECT_EQ(wait_for_port(dir / "runtime-port", 30s), server.port);
    later.join();
}

}  // namespace
}  // namespace velmo
