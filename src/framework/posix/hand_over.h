#pragma once
// What a newly started copy hands to the running one, and its form on the wire: one JSON
// object, ended by the sender closing its half of the connection.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fw::posix {

struct HandOver {
    std::vector<std::string> args;  // the whole command line, program first
    std::string cwd;
    std::string activation_token;  // empty when the copy was started without one

    friend bool operator==(HandOver const&, HandOver const&) = default;
};

// Larger messages are dropped unread; a command line is far smaller in practice.
inline constexpr std::size_t max_hand_over_size = 1024 * 1024;

// The running copy's answer once it has taken a message.
inline constexpr std::string_view hand_over_ack = "ok";

std::string encode_hand_over(HandOver const& message);
// Nothing unless `bytes` is exactly one object of the expected shape.
std::optional<HandOver> decode_hand_over(std::string_view bytes);

// This process's command line, working directory and activation token
// (XDG_ACTIVATION_TOKEN, else DESKTOP_STARTUP_ID).
HandOver this_process_hand_over();

}  // namespace fw::posix
