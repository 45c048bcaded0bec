#pragma once
// Whose server answers a loopback address: a page there belongs in the shell's window
// only when a socket of this user listens on it, never a server of another local user.

#include <sys/types.h>

#include <cstdint>
#include <optional>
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

}  // namespace fw
