#include "framework/plugins/shell_open.h"

#include "framework/plugins/process.h"
#include "framework/posix/spawn.h"

#include <fmt/format.h>

namespace fw::plugins {

Result<void> open_with_default_handler(std::string const& target)
{
    return start_program("xdg-open", {target});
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
