#pragma once
// The shell's one grant, resolved into its allowed-command table: the page in window
// `main`, local or on the two loopback addresses, may call the framework's default
// commands, the process plug-in's `open` and the shell's three commands.

#include "context/command_authority.h"

#include "framework/base/error.h"

#include <span>
#include <string_view>

namespace velmo {

// The 96 keys, in table order.
std::span<std::string_view const> granted_command_keys();

// The remote origins besides the local one, in entry order.
std::span<std::string_view const> granted_remote_patterns();

inline constexpr std::string_view granted_window_glob = "main";

// Every key gets a local entry and one entry per remote pattern, each with its own
// freshly parsed window glob and pattern. An error when a glob or a pattern does not parse.
fw::Result<CommandTable> build_allowed_commands(std::span<std::string_view const> keys,
                                                std::span<std::string_view const> remote_patterns,
                                                std::string_view window_glob);

// The whole authority of the shell. An error only if built-in text fails to parse.
fw::Result<CommandAuthority> build_command_authority(ManifestTable manifests);

}  // namespace velmo
