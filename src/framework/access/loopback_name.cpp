#include "framework/access/loopback_name.h"

#include "framework/access/url.h"

#include <arpa/inet.h>

#include <algorithm>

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

}  // namespace

std::optional<HostName> host_name_to_resolve(std::string_view text)
{
    auto const url = parse_url(text);
    if (!url || (url->protocol != "http" && url->protocol != "https")) return std::nullopt;
    if (url->hostname.empty() || is_address_literal(url->hostname) || is_loopback_name(url->hostname))
        return std::nullopt;
    auto const port = port_of(*url);
    if (!port) return std::nullopt;
    return HostName{url->hostname, *port};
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
    return check_loopback_destinations(destinations, port);
}

}  // namespace fw
