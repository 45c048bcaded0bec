#pragma once
// A host name may lead to the loopback as well as a loopback address does: the machine's
// own name (127.0.1.1 on Debian), ip6-localhost, any name in /etc/hosts or the DNS that
// points at 127.x. Such a page is held to the same owner rule once the name is resolved;
// the lookup itself belongs to the toolkit's resolver, the one the web view uses.

#include "framework/access/loopback.h"
#include "framework/posix/tcp_listeners.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

struct HostName {
    std::string name;        // as the address writes it, lower-case
    std::uint16_t port = 0;  // the scheme's default where the address gives none
};

// For an http or https address whose host is a name to resolve: the name and the port.
// Nothing for an address literal and for localhost and names under .localhost, which
// check_loopback_address knows by their text, and for every other scheme.
std::optional<HostName> host_name_to_resolve(std::string_view url);

// The loopback addresses that a connection to one of `resolved` reaches (loopback_destination
// of each, each once). Empty when none is a loopback address.
std::vector<posix::IpAddress> loopback_destinations(std::span<posix::IpAddress const> resolved);

// Who listens on `port` at the loopback destinations of `resolved`; NotLoopback when the
// name leads to none. Any thread; reads the live sockets.
LoopbackCheck check_resolved_loopback(std::span<posix::IpAddress const> resolved, std::uint16_t port);

}  // namespace fw
