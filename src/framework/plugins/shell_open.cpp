#include "framework/plugins/shell_open.h"

#include "framework/plugins/process.h"
#include "framework/posix/spawn_actions.h"
#include "framework/thread.h"

#include <fmt/format.h>

#include <cerrno>

#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace fw::plugins {

Result<void> open_with_default_handler(std::string const& target)
{
    std::string program = "xdg-open";
    char* argv[] = {program.data(), const_cast<char*>(target.c_str()), nullptr};
    posix::FileActions actions;
    if (!actions.ok()) return std::unexpected(os_error(ENOMEM));
    // The handler gets the standard streams and nothing else of this process.
    ::posix_spawn_file_actions_addclosefrom_np(actions.get(), 3);
    pid_t pid = 0;
    if (int rc = posix_spawnp(&pid, program.c_str(), actions.get(), nullptr, argv, environ); rc != 0)
        return std::unexpected(os_error(rc));
    // Reaped by a thread of its own, so the caller never waits for the handler.
    auto reaped = spawn_detached("open-reaper", [pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    });
    (void)reaped;
    return {};
}

bool handle_shell_command(AppHandle const& app, std::string_view command, Invoke& call)
{
    if (command != "open") return false;
    auto path = arg_string(call.message, "path");
    if (!path) {
        call.resolver.reject(path.error().message);
        return true;
    }
    auto const* shell = app.try_state<process::Shell>();
    if (!shell || !shell->open_allowed(*path)) {
        call.resolver.reject(fmt::format("the target `{}` may not be opened", *path));
        return true;
    }
    if (auto opened = open_with_default_handler(*path); !opened) call.resolver.reject(opened.error().message);
    else call.resolver.resolve(nullptr);
    return true;
}

}  // namespace fw::plugins
