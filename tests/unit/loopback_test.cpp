// Whose server answers a loopback address: the kernel's listener tables read from crafted
// files, and the live check against real sockets.
#include "stranger.h"
#include "temp_dir.h"

#include "framework/access/loopback.h"
#include "framework/posix/tcp_listeners.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmo {
namespace {

namespace posix = fw::posix;
using posix::IpAddress;
using posix::Served;
using posix::TcpListener;
using testing::TempDir;
using testing::write_file;

// The table's heading line comes first, as in the kernel file, and parse_tcp_listeners must yield
// no listener for it.
constexpr char const* header =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";

// One row as the kernel writes it (x86: words in little-endian order).
std::string row(std::string const& local, char const* state, unsigned uid)
{
    // Only the local address, the state and the uid vary between rows; the remote address, queues,
    // timers and inode are fixed.
    return "   0: " + local + " 00000000:0000 " + state + " 00000000:00000000 00:00000000 00000000 " +
           std::to_string(uid) + "        0 12345 1 0000000000000000 100 0 0 10 0\n";
}

TEST(TcpListeners, OnlyListeningRowsWithTheirAddressPortAndUser)
{
    // Five rows go in and two listeners come out. The row with state 01, the line that is not a
    // row and the row whose port is not hex are all skipped. 00000000:0050 gives the IPv4 wildcard
    // on port 80.
    std::string const v4 = std::string(header) + row("0100007F:1F90", "0A", 1000) +  // 127.0.0.1:8080
                           row("0100007F:1F91", "01", 1000) +                       // established
                           row("00000000:0050", "0A", 0) + "garbage line\n" + row("0100007F:zz", "0A", 7);
    auto const listeners = posix::parse_tcp_listeners(v4, false);
    ASSERT_EQ(listeners.size(), 2u);
    EXPECT_EQ(listeners[0].address, IpAddress::v4(127, 0, 0, 1));
    EXPECT_EQ(listeners[0].port, 8080);
    EXPECT_EQ(listeners[0].uid, 1000u);
    EXPECT_EQ(listeners[1].address, IpAddress::v4(0, 0, 0, 0));
    EXPECT_EQ(listeners[1].port, 80);

    std::string const v6 = std::string(header) + row("00000000000000000000000001000000:1F90", "0A", 42) +
                           row("0000000000000000FFFF00000100007F:1F90", "0A", 43);
    // The second argument tells the parser that the rows hold IPv6 addresses.
    auto const six = posix::parse_tcp_listeners(v6, true);
    ASSERT_EQ(six.size(), 2u);
    EXPECT_EQ(six[0].address, IpAddress::v6_loopback());
    EXPECT_EQ(six[0].uid, 42u);
    IpAddress mapped;
    mapped.v6 = true;
    mapped.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
    EXPECT_EQ(six[1].address, mapped);
}

TEST(TcpListeners, TheSocketsThatWouldTakeTheConnectionDecide)
{
    IpAddress const lo = IpAddress::v4(127, 0, 0, 1);
    IpAddress const any4 = IpAddress::v4(0, 0, 0, 0);
    IpAddress any6;
    any6.v6 = true;
    IpAddress const lo6 = IpAddress::v6_loopback();
    uid_t const me = 1000, other = 1001;
    std::vector<IpAddress> const v4_only{lo};
    std::vector<IpAddress> const localhost{lo, lo6};
    struct Case {
        char const* name;
        std::vector<TcpListener> listeners;
        std::vector<IpAddress> destinations;
        Served served;
    };
    // For each destination, an exact socket wins over a wildcard. An IPv6 wildcard also takes IPv4
    // connections while an IPv4 wildcard takes no IPv6, and an IPv4-mapped listener counts for its
    // IPv4 address. Across destinations, another user's socket on any of them gives ByOther;
    // otherwise any of this user's gives ByUser, and otherwise the result is Nobody.
    Case const cases[] = {
        {"mine on the address", {{lo, 8080, me}}, v4_only, Served::ByUser},
        {"another user's on the address", {{lo, 8080, other}}, v4_only, Served::ByOther},
        {"nothing on the port", {{lo, 8081, other}}, v4_only, Served::Nobody},
        {"an exact socket beats a wildcard one", {{lo, 8080, me}, {any6, 8080, other}}, v4_only, Served::ByUser},
        {"another user's wildcard", {{any4, 8080, other}}, v4_only, Served::ByOther},
        {"another user's dual-stack wildcard", {{any6, 8080, other}}, v4_only, Served::ByOther},
        {"an IPv4 wildcard takes no IPv6", {{lo, 8080, me}, {any4, 8080, other}}, localhost, Served::ByUser},
        {"localhost: another user's on ::1", {{lo, 8080, me}, {lo6, 8080, other}}, localhost, Served::ByOther},
        {"localhost: mine on one of the two", {{lo6, 8080, me}}, localhost, Served::ByUser},
        {"mine as IPv4-mapped", {{[] {
                                       IpAddress a;
                                       a.v6 = true;
                                       a.bytes = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 127, 0, 0, 1};
                                       return a;
                                   }(),
                                   8080, me}},
         v4_only, Served::ByUser},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // 8080 is the port asked and `me` the uid counted as this user; listeners on any other
        // port never match.
        EXPECT_EQ(posix::served_by(c.listeners, c.destinations, 8080, me).served, c.served);
    }
    // other reports the uid of the listener found, here the single one of cases[1].
    EXPECT_EQ(posix::served_by(cases[1].listeners, v4_only, 8080, me).other, other);
}

TEST(TcpListeners, TablesAreReadFromTheFolderAndAMissingOneHasNoRows)
{
    TempDir dir;
    // The folder holds only tcp at first; the missing tcp6 counts as a table with no rows.
    write_file(dir / "tcp", std::string(header) + row("0100007F:1F90", "0A", 1000));
    std::vector<IpAddress> const lo{IpAddress::v4(127, 0, 0, 1)};
    EXPECT_EQ(posix::local_port_served_by(lo, 8080, 1000, dir.path()).served, Served::ByUser);
    write_file(dir / "tcp6", std::string(header) + row("00000000000000000000000000000000:1F90", "0A", 1001));
    EXPECT_EQ(posix::local_port_served_by(lo, 8080, 1000, dir.path()).served, Served::ByUser) << "exact wins";
    std::vector<IpAddress> const lo6{IpAddress::v6_loopback()};
    EXPECT_EQ(posix::local_port_served_by(lo6, 8080, 1000, dir.path()).served, Served::ByOther);
}

TEST(LoopbackAddress, LoopbackHostsAreCheckedAgainstTheLiveTables)
{
    testing::OwnServer const server;
    ASSERT_NE(server.port(), 0);
    std::string const port = std::to_string(server.port());
    using fw::LoopbackServer;
    struct Case {
        std::string url;
        LoopbackServer server;
    };
    Case const cases[] = {
        {"http://127.0.0.1:" + port + "/", LoopbackServer::ThisUser},
        {"http://127.1:" + port + "/path?q", LoopbackServer::ThisUser},
        {"http://localhost:" + port + "/", LoopbackServer::ThisUser},
        {"http://LOCALHOST.:" + port + "/", LoopbackServer::ThisUser},
        {"http://app.localhost:" + port + "/", LoopbackServer::ThisUser},
        {"http://0.0.0.0:" + port + "/", LoopbackServer::ThisUser},
        {"http://[::ffff:127.0.0.1]:" + port + "/", LoopbackServer::ThisUser},
        {"https://127.0.0.1:" + port + "/", LoopbackServer::ThisUser},
        {"http://127.0.0.2:" + port + "/", LoopbackServer::Nobody},
        {"http://[::1]:" + port + "/", LoopbackServer::Nobody},
        {"http://example.com:" + port + "/", LoopbackServer::NotLoopback},
        {"http://10.0.0.1:" + port + "/", LoopbackServer::NotLoopback},
        {"app://localhost/index.html", LoopbackServer::NotLoopback},
        {"about:blank", LoopbackServer::NotLoopback},
        {"not a url", LoopbackServer::NotLoopback},
    };
    // check_loopback_address reads the live tables; other schemes, non-loopback hosts and text
    // that is no URL give NotLoopback without any table.
    for (auto const& c : cases) EXPECT_EQ(fw::check_loopback_address(c.url).server, c.server) << c.url;
}

TEST(TcpListeners, TheKernelsOwnLookupAgreesWithTheTables)
{
    testing::OwnServer const own;
    testing::OwnServer const everywhere(/*dual_stack=*/true);
    // ended's port was bound and then closed, so nothing listens there any more.
    testing::OwnServer ended;
    ended.close();
    testing::StrangerServer const stranger;
    ASSERT_NE(own.port(), 0);
    IpAddress const lo = IpAddress::v4(127, 0, 0, 1);
    // Without a folder, local_port_served_by asks the kernel; when lookup_listener gets no answer
    // at all there is nothing to compare, so the test is skipped.
    if (posix::lookup_listener(lo, own.port()).found == posix::Lookup::Unanswered)
        GTEST_SKIP() << "the kernel answers no socket diagnostics";
    std::vector<IpAddress> const v4{lo}, v6{IpAddress::v6_loopback()}, localhost{lo, IpAddress::v6_loopback()};
    struct Case {
        char const* name;
        std::uint16_t port;
        std::vector<IpAddress> destinations;
        Served served;
    };
    std::vector<Case> cases{
        {"mine", own.port(), v4, Served::ByUser},
        {"mine, but not on ::1", own.port(), v6, Served::Nobody},
        {"ended", ended.port(), localhost, Served::Nobody},
    };
    if (everywhere.port()) cases.push_back({"my dual-stack wildcard", everywhere.port(), localhost, Served::ByUser});
    if (stranger.port()) cases.push_back({"another user's", stranger.port(), localhost, Served::ByOther});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The kernel's lookup and the /proc/net tables must give the same result and the same
        // other uid for each case.
        auto const kernel = posix::local_port_served_by(c.destinations, c.port, ::geteuid());
        auto const tables = posix::local_port_served_by(c.destinations, c.port, ::geteuid(), "/proc/net");
        EXPECT_EQ(kernel.served, c.served);
        EXPECT_EQ(tables.served, c.served);
        EXPECT_EQ(kernel.other, c.served == Served::ByOther ? testing::stranger_uid : 0);
        EXPECT_EQ(tables.other, kernel.other);
    }
}

TEST(LoopbackAddress, AServerOfAnotherUserIsNamed)
{
    testing::StrangerServer stranger;
    // StrangerServer reports port 0 when it could not listen as another user.
    if (!stranger.port()) GTEST_SKIP() << "needs root to listen as another user";
    auto const check = fw::check_loopback_address("http://127.0.0.1:" + std::to_string(stranger.port()) + "/");
    EXPECT_EQ(check.server, fw::LoopbackServer::OtherUser);
    EXPECT_EQ(check.other_uid, testing::stranger_uid);
}

// A name reaches every address it names: for localhost another user's server on ::1 takes
// the connections the web view tries there first, whoever listens on 127.0.0.1.
TEST(LoopbackAddress, ANameCountsEveryAddressItNames)
{
    testing::OwnServer const own;
    ASSERT_NE(own.port(), 0);
    // Another user's server on ::1 at the same port as the own one.
    testing::StrangerServer stranger(own.port(), /*v6=*/true);
    if (!stranger.port()) GTEST_SKIP() << "needs root and ::1 to listen as another user beside this one";
    std::string const port = std::to_string(own.port());
    // Each host that reaches ::1 is refused as another user's, even though localhost also reaches
    // the own server on 127.0.0.1.
    for (std::string const host : {"localhost", "app.localhost", "[::1]"}) {
        auto const check = fw::check_loopback_address("http://" + host + ":" + port + "/");
        EXPECT_EQ(check.server, fw::LoopbackServer::OtherUser) << host;
        EXPECT_EQ(check.other_uid, testing::stranger_uid) << host;
    }
    EXPECT_EQ(fw::check_loopback_address("http://127.0.0.1:" + port + "/").server, fw::LoopbackServer::ThisUser);
    stranger.close();
    // Once the other server is closed, localhost is this user's again: the result follows the live
    // tables, not an earlier answer.
    EXPECT_EQ(fw::check_loopback_address("http://localhost:" + port + "/").server, fw::LoopbackServer::ThisUser);
}

TEST(LoopbackAddress, ThePortOfALoopbackAddressOnly)
{
    struct Case {
        char const* url;
        std::optional<std::uint16_t> port;
    };
    // loopback_port gives the explicit port or the scheme's default, for loopback hosts only;
    // non-loopback hosts, other schemes, data URLs and the empty string give nothing.
    Case const cases[] = {
        {"http://localhost:8080/chunk.js?n=1", 8080},
        {"http://127.0.0.1/", 80},
        {"https://app.localhost/", 443},
        {"http://[::1]:9/", 9},
        {"http://example.com:8080/", std::nullopt},
        {"app://localhost/index.html", std::nullopt},
        {"data:text/html,x", std::nullopt},
        {"", std::nullopt},
    };
    for (auto const& c : cases) EXPECT_EQ(fw::loopback_port(c.url), c.port) << c.url;
}

}  // namespace
}  // namespace velmo
