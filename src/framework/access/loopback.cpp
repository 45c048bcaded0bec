#include "framework/access/loopback.h"

#include "framework/posix/tcp_listeners.h"
#include "framework/access/url.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace fw {

namespace {

using posix::IpAddress;

// The IPv4 address an address stands for: itself, or the one an IPv4-mapped IPv6 address
// holds, as the kernel takes a connection to it.
std::optional<IpAddress> as_v4(IpAddress const& a)
{
    if (!a.v6) return a;
    constexpr std::array<std::uint8_t, 12> mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (!std::equal(mapped_prefix.begin(), mapped_prefix.end(), a.bytes.begin())) return std::nullopt;
    return IpAddress::v4(a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]);
}

// The addresses a connection to `host` may reach when it is a loopback host.
std::vector<IpAddress> loopback_destinations(std::string host)
{
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host == "localhost" || host.ends_with(".localhost")) return {IpAddress::v4(127, 0, 0, 1), IpAddress::v6_loopback()};
    IpAddress address;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        address.v6 = true;
        if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), address.bytes.data()) != 1) return {};
    } else {
        // inet_aton also takes the short and numeric forms a URL may hold (127.1, 0x7f.1).
        in_addr a4{};
        if (host.empty() || ::inet_aton(host.c_str(), &a4) == 0) return {};
        std::memcpy(address.bytes.data(), &a4.s_addr, 4);
    }
    if (auto const destination = loopback_destination(address)) return {*destination};
    return {};
}

}  // namespace

std::optional<IpAddress> loopback_destination(IpAddress const& a)
{
    if (auto const v4 = as_v4(a)) {
        auto const& b = v4->bytes;
        if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return IpAddress::v4(127, 0, 0, 1);
        if (b[0] == 127) return *v4;
        return std::nullopt;
    }
    bool const zero_head = std::all_of(a.bytes.begin(), a.bytes.end() - 1, [](std::uint8_t b) { return b == 0; });
    if (zero_head && a.bytes[15] <= 1) return IpAddress::v6_loopback();  // ::1, and :: which reaches it
    return std::nullopt;
}

std::optional<std::uint16_t> port_of(Url const& url)
{
    std::string_view const text = url.port.empty() ? default_port(url.protocol) : std::string_view(url.port);
    std::uint16_t port = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
}

LoopbackCheck check_loopback_destinations(std::span<IpAddress const> destinations, std::uint16_t port)
{
    auto const served = posix::local_port_served_by(destinations, port, ::geteuid());
    switch (served.served) {
    case posix::Served::ByUser: return {LoopbackServer::ThisUser, 0};
    case posix::Served::ByOther: return {LoopbackServer::OtherUser, served.other};
    case posix::Served::Nobody: break;
    }
    return {LoopbackServer::Nobody, 0};
}

LoopbackCheck check_loopback_address(std::string_view text)
{
    auto const url = parse_url(text);
    if (!url || (url->protocol != "http" && url->protocol != "https")) return {};
    auto const destinations = loopback_destinations(url->hostname);
    auto const port = port_of(*url);
    if (destinations.empty() || !port) return {};
    return check_loopback_destinations(destinations, *port);
}

std::optional<std::uint16_t> loopback_port(std::string_view text)
{
    auto const url = parse_url(text);
    if (!url || (url->protocol != "http" && url->protocol != "https")) return std::nullopt;
    if (loopback_destinations(url->hostname).empty()) return std::nullopt;
    return port_of(*url);
}

}  // namespace fw
