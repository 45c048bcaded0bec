#pragma once
// The process plug-in: child processes and sidecars, and the page command `open`.

#include "framework/base/thread_queue.h"
#include "framework/posix/child_process_event.h"
#include "framework/plugin.h"
#include "framework/access/regex.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fw::process {

// A launched child, owned here alone. Releasing it without a kill closes its
// standard-input pipe and the process handle; the child keeps running.
class CommandChild {
public:
    struct State;
    explicit CommandChild(std::unique_ptr<State> state);
    CommandChild(CommandChild&&) noexcept;
    CommandChild& operator=(CommandChild&&) noexcept;
    ~CommandChild();

    std::uint32_t pid() const;

    // Ends the child alone (never the processes it started) and waits, without a time
    // limit, until it has ended; a child that had ended already is success. Closes the
    // remaining handles in every case. Any thread.
    Result<void> kill() &&;

private:
    std::unique_ptr<State> m_state;
};

// A program to launch: no arguments, the working directory and environment of this
// process plus the variables added here, its three standard streams on pipes.
class Command {
public:
    explicit Command(std::filesystem::path program) : m_program(std::move(program)) {}

    // Added in order; a name that the environment holds already is replaced.
    Command& env(std::string name, std::string value) &;
    Command&& env(std::string name, std::string value) && { return std::move(env(std::move(name), std::move(value))); }
    std::filesystem::path const& program() const { return m_program; }

    // Starts the program. Its output lines and its end arrive on the channel, which
    // holds one event: while it is full, the child's output waits in its pipes.
    Result<std::pair<Receiver<CommandEvent>, CommandChild>> spawn() &&;

private:
    std::filesystem::path m_program;
    std::vector<std::pair<std::string, std::string>> m_env;
};

// Registered in managed state at initialisation.
class Shell {
public:
    // The running executable (/proc/self/exe) locates sidecars.
    explicit Shell(std::string open_pattern);
    Shell(std::string open_pattern, std::filesystem::path executable);
    // True when `target` may be opened by the page command `open`; never, when the
    // pattern does not compile.
    bool open_allowed(std::string_view target) const;

    // The program `name` in the directory of the running executable, or in its parent
    // when that directory is named `deps`. Fails only when the directory is unknown.
    Result<Command> sidecar(std::string_view name) const;

private:
    std::optional<Regex> m_open;
    std::filesystem::path m_executable;
};

// The default pattern, also used when the plug-in has no settings entry.
inline constexpr char const* default_open_pattern = R"(^((mailto:\w+)|(tel:\w+)|(https?://\w+)).+)";

// This process's id.
std::uint32_t current_process_id();

std::unique_ptr<Plugin> init();

}  // namespace fw::process
