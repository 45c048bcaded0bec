// A host name that resolves to the loopback: which addresses are looked up, which of the
// resolved addresses the owner check takes, and that check against real sockets.
#include "stranger.h"

#include "framework/access/loopback_name.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace velmo {
namespace {

using fw::LoopbackServer;
using fw::posix::IpAddress;

// Parses a textual address into an IpAddress; a colon in the text picks IPv6, and inet_pton must
// return 1, else the test fails naming the text.
IpAddress ip(char const* text)
{
    IpAddress address;
    address.v6 = std::strchr(text, ':') != nullptr;
    EXPECT_EQ(::inet_pton(address.v6 ? AF_INET6 : AF_INET, text, address.bytes.data()), 1) << text;
    return address;
}

std::vector<IpAddress> ips(std::initializer_list<char const*> texts)
{
    std::vector<IpAddress> out;
    for (char const* text : texts) out.push_back(ip(text));
    return out;
}

TEST(LoopbackName, OnlyHostNamesOfWebAddressesAreLookedUp)
{
    struct Case {
        char const* url;
        std::optional<fw::HostName> name;
    };
    // The cases show the rules. The name is lowercased, the port defaults to 80 or 443 by scheme,
    // a trailing dot is kept, and path, query and fragment are ignored. localhost, its subdomains
    // and address literals need no lookup, and only http and https pages are considered.
    Case const cases[] = {
        {"http://vm:8080/", fw::HostName{"vm", 8080}},
        {"http://Debian.Example:8080/x?y#z", fw::HostName{"debian.example", 8080}},
        {"https://ip6-localhost/", fw::HostName{"ip6-localhost", 443}},
        {"http://example.com/", fw::HostName{"example.com", 80}},
        {"http://vm.:81/", fw::HostName{"vm.", 81}},
        // Known by their text: no lookup.
        {"http://localhost:8080/", std::nullopt},
        {"http://LOCALHOST.:8080/", std::nullopt},
        {"http://app.localhost/", std::nullopt},
        {"http://127.0.1.1:8080/", std::nullopt},
        {"http://127.1/", std::nullopt},
        {"http://10.0.0.1/", std::nullopt},
        {"http://[::1]:8080/", std::nullopt},
        {"http://[2001:db8::1]/", std::nullopt},
        // Not a page of a web server.
        {"app://localhost/index.html", std::nullopt},
        {"ftp://vm/", std::nullopt},
        {"velmo-ipc://localhost/invoke", std::nullopt},
        {"about:blank", std::nullopt},
        {"not a url", std::nullopt},
    };
    for (auto const& c : cases) {
        auto const name = fw::host_name_to_resolve(c.url);
        // Presence is asserted first so the dereferences below only run when both sides hold a
        // name.
        ASSERT_EQ(name.has_value(), c.name.has_value()) << c.url;
        if (!name) continue;
        EXPECT_EQ(name->name, c.name->name) << c.url;
        EXPECT_EQ(name->port, c.name->port) << c.url;
    }
}

TEST(LoopbackName, EveryLoopbackAddressANameResolvesToIsChecked)
{
    struct Case {
        char const* name;
        std::vector<IpAddress> resolved;
        std::vector<IpAddress> destinations;
    };
    // loopback_destinations keeps only loopback destinations in input order. IPv4-mapped addresses
    // become plain IPv4, and each wildcard becomes the loopback of its family. Duplicates left
    // after mapping collapse to one, and an IPv4-compatible address stays non-loopback.
    Case const cases[] = {
        {"Debian's host name", ips({"127.0.1.1"}), ips({"127.0.1.1"})},
        {"ip6-localhost", ips({"::1"}), ips({"::1"})},
        {"IPv4-mapped", ips({"::ffff:127.0.0.1"}), ips({"127.0.0.1"})},
        {"the wildcards reach the loopback", ips({"0.0.0.0", "::"}), ips({"127.0.0.1", "::1"})},
        {"a mix with public addresses", ips({"93.184.216.34", "127.0.0.1", "2001:db8::1", "::1"}),
         ips({"127.0.0.1", "::1"})},
        {"the same address twice", ips({"127.0.0.1", "::ffff:127.0.0.1"}), ips({"127.0.0.1"})},
        {"none is loopback", ips({"93.184.216.34", "10.0.0.1", "::ffff:10.0.0.1", "2001:db8::1", "::2"}), {}},
        {"IPv4-compatible is not mapped", ips({"::127.0.0.1"}), {}},
        {"nothing resolved", {}, {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(fw::loopback_destinations(c.resolved), c.destinations);
    }
}

TEST(LoopbackName, TheResolvedAddressesAreCheckedAgainstTheLiveSockets)
{
    // A zero port means a server could not listen; the own server must, while the other user's
    // cases are only added when it did.
    testing::OwnServer const own;
    testing::StrangerServer const stranger;
    ASSERT_NE(own.port(), 0);
    struct Case {
        char const* name;
        std::vector<IpAddress> resolved;
        std::uint16_t port;
        LoopbackServer server;
    };
    std::vector<Case> cases{
        {"mine", ips({"93.184.216.34", "::ffff:127.0.0.1"}), own.port(), LoopbackServer::ThisUser},
        {"mine is not on 127.0.1.1", ips({"127.0.1.1"}), own.port(), LoopbackServer::Nobody},
        {"no loopback address", ips({"93.184.216.34", "2001:db8::1"}), own.port(), LoopbackServer::NotLoopback},
    };
    if (stranger.port()) {
        cases.push_back({"another user's", ips({"93.184.216.34", "127.0.0.1"}), stranger.port(),
                         LoopbackServer::OtherUser});
        // Another user's server behind only one of the two loopback addresses is enough for
        // OtherUser.
        cases.push_back({"another user's behind one of two", ips({"::1", "127.0.0.1"}), stranger.port(),
                         LoopbackServer::OtherUser});
    }
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const check = fw::check_resolved_loopback(c.resolved, c.port);
        EXPECT_EQ(check.server, c.server);
        // other_uid is the other user's uid only for OtherUser and zero in every other result.
        EXPECT_EQ(check.other_uid, c.server == LoopbackServer::OtherUser ? testing::stranger_uid : 0);
    }
}

}  // namespace
}  // namespace velmo
