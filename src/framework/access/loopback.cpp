#include "framework/access/loopback.h"

#include "framework/posix/tcp_listeners.h"
#include "framework/access/url.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace fw {

namespace {

using posix::IpAddress;

// The addresses a connection to `host` may reach when it is a loopback host.
std::vector<IpAddress> loopback_destinations(std::string host)
{
    if (!host.empty() && host.back() == '.') host.pop_back();
    if (host == "localhost" || host.ends_with(".localhost")) return {IpAddress::v4(127, 0, 0, 1), IpAddress::v6_loopback()};
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        in6_addr a6{};
        if (::inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &a6) != 1) return {};
        if (IN6_IS_ADDR_LOOPBACK(&a6) || IN6_IS_ADDR_UNSPECIFIED(&a6)) return {IpAddress::v6_loopback()};
        if (!IN6_IS_ADDR_V4MAPPED(&a6)) return {};
        host = std::to_string(a6.s6_addr[12]) + "." + std::to_string(a6.s6_addr[13]) + "." +
               std::to_string(a6.s6_addr[14]) + "." + std::to_string(a6.s6_addr[15]);
    }
    // inet_aton also takes the short and numeric forms a URL may hold (127.1, 0x7f.1).
    in_addr a4{};
    if (host.empty() || ::inet_aton(host.c_str(), &a4) == 0) return {};
    auto const* b = reinterpret_cast<std::uint8_t const*>(&a4.s_addr);
    if (b[0] == 0 && b[1] == 0 && b[2] == 0 && b[3] == 0) return {IpAddress::v4(127, 0, 0, 1)};
    if (b[0] != 127) return {};
    return {IpAddress::v4(b[0], b[1], b[2], b[3])};
}

std::optional<std::uint16_t> port_of(Url const& url)
{
    std::string_view const text = url.port.empty() ? default_port(url.protocol) : std::string_view(url.port);
    std::uint16_t port = 0;
    auto const [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return port;
}

}  // namespace

LoopbackCheck check_loopback_address(std::string_view text)
{
    auto const url = parse_url(text);
    if (!url || (url->protocol != "http" && url->protocol != "https")) return {};
    auto const destinations = loopback_destinations(url->hostname);
    auto const port = port_of(*url);
    if (destinations.empty() || !port) return {};
    auto const served = posix::local_port_served_by(destinations, *port, ::geteuid());
    switch (served.served) {
    case posix::Served::ByUser: return {LoopbackServer::ThisUser, 0};
    case posix::Served::ByOther: return {LoopbackServer::OtherUser, served.other};
    case posix::Served::Nobody: break;
    }
    return {LoopbackServer::Nobody, 0};
}

std::optional<std::uint16_t> loopback_port(std::string_view text)
{
    auto const url = parse_url(text);
    if (!url || (url->protocol != "http" && url->protocol != "https")) return std::nullopt;
    if (loopback_destinations(url->hostname).empty()) return std::nullopt;
    return port_of(*url);
}

}  // namespace fw
