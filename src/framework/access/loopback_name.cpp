#include "framework/access/loopback_name.h"

#include "framework/access/url.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>

namespace fw {

namespace {

using posix::IpAddress;

bool is_loopback_name(std::string_view host)
{
    if (host.ends_with('.')) host.remove_suffix(1);
    return host == "localhost" || host.ends_with(".localhost");
}

// inet_aton also takes the short and numeric forms a URL may hold (127.1, 0x7f.1).
bool is_address_literal(std::string const& host)
{
    if (host.starts_with('[')) return true;
    in_addr a4{};
    return ::inet_aton(host.c_str(), &a4) != 0;
}

// The IPv4 address an address stands for: itself, or the one an IPv4-mapped IPv6 address
// holds, as the kernel takes a connection to it.
std::optional<IpAddress> as_v4(IpAddress const& a)
{
    if (!a.v6) return a;
    constexpr std::array<std::uint8_t, 12> mapped_prefix{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (!std::equal(mapped_prefix.begin(), mapped_prefix.end(), a.bytes.begin())) return std::nullopt;
    return IpAddress::v4(a.bytes[12], a.bytes[13], a.bytes[14], a.bytes[15]);
}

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

}  // namespace

std::optional<HostName> host_name_to_resolve(std::string_view text)
{
    auto const url = parse_url(text);
    if (!url || (url->protocol != "http" && url->protocol != "https")) return std::nullopt;
    if (url->hostname.empty() || is_address_literal(url->hostname) || is_loopback_name(url->hostname))
        return std::nullopt;
    std::string_view const port = url->port.empty() ? default_port(url->protocol) : std::string_view(url->port);
    HostName host{url->hostname, 0};
    auto const [end, error] = std::from_chars(port.data(), port.data() + port.size(), host.port);
    if (error != std::errc() || end != port.data() + port.size()) return std::nullopt;
    return host;
}

std::vector<IpAddress> loopback_destinations(std::span<IpAddress const> resolved)
{
    std::vector<IpAddress> out;
    for (auto const& address : resolved)
        if (auto const destination = loopback_destination(address))
            if (std::find(out.begin(), out.end(), *destination) == out.end()) out.push_back(*destination);
    return out;
}

LoopbackCheck check_resolved_loopback(std::span<IpAddress const> resolved, std::uint16_t port)
{
    auto const destinations = loopback_destinations(resolved);
    if (destinations.empty()) return {};
    auto const served = posix::local_port_served_by(destinations, port, ::geteuid());
    switch (served.served) {
    case posix::Served::ByUser: return {LoopbackServer::ThisUser, 0};
    case posix::Served::ByOther: return {LoopbackServer::OtherUser, served.other};
    case posix::Served::Nobody: break;
    }
    return {LoopbackServer::Nobody, 0};
}

}  // namespace fw
