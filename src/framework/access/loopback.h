#pragma once
// Whose server answers a loopback address: a page there belongs in the shell's window
// only when a socket of this user listens on it, never a server of another local user.

#include "framework/access/url.h"
#include "framework/posix/tcp_listeners.h"

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace fw {

enum class LoopbackServer { NotLoopback, ThisUser, OtherUser, Nobody };

struct LoopbackCheck {
    LoopbackServer server = LoopbackServer::NotLoopback;
    uid_t other_uid = 0;  // with OtherUser: the user whose socket listens
};

// For an http or https address on a loopback host (127.0.0.0/8, ::1, 0.0.0.0 and ::,
// which reach the loopback too, localhost and names under .localhost): who listens on
// its port there. NotLoopback for every other address, and for text that does not parse.
// Any thread; reads /proc/net.
LoopbackCheck check_loopback_address(std::string_view url);

// The port that check_loopback_address would ask about for `url`; nothing where it would
// answer NotLoopback. Reads no socket.
std::optional<std::uint16_t> loopback_port(std::string_view url);

// The loopback address a connection to `address` reaches, as the owner check takes it:
// 127.0.0.0/8 and ::1 as they are, an IPv4-mapped one as its IPv4 address, 0.0.0.0 and ::
// as 127.0.0.1 and ::1; nothing for an address off the loopback.
std::optional<posix::IpAddress> loopback_destination(posix::IpAddress const& address);

// Who listens on `port` at the loopback addresses `destinations`. Any thread.
LoopbackCheck check_loopback_destinations(std::span<posix::IpAddress const> destinations, std::uint16_t port);

// The port a connection to `url` goes to: its own, else its scheme's default.
std::optional<std::uint16_t> port_of(Url const& url);

}  // namespace fw
