#pragma once
// What a launched child reports through its event channel: its output lines, the
// failures on the launcher's side, and its end, which comes last.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace fw::process {

namespace command_event {
// One line of standard error, with its terminator.
struct Stderr {
    std::vector<std::uint8_t> line;
};
// One line of standard output, with its terminator.
struct Stdout {
    std::vector<std::uint8_t> line;
};
// Reading a stream or waiting for the process failed: the system's message.
struct Error {
    std::string message;
};
// The process has ended: a normal end gives the code, a death by signal the signal.
struct Terminated {
    std::optional<std::int32_t> code;
    std::optional<std::int32_t> signal;
};
}  // namespace command_event

using CommandEvent = std::variant<command_event::Stderr, command_event::Stdout, command_event::Error,
                                  command_event::Terminated>;

}  // namespace fw::process
