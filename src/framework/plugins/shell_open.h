#pragma once
// The process plug-in's page command `open`: a web, mail or telephone address the page
// hands over is opened with the desktop's default handler.

#include "framework/base/error.h"
#include "framework/ipc/invoke.h"

#include <string>
#include <string_view>

namespace fw::plugins {

// Takes `open` (argument `path`); false for any other command. Main thread.
bool handle_shell_command(AppHandle const& app, std::string_view command, Invoke& call);

// Starts `xdg-open <target>` without a shell and without waiting for it.
Result<void> open_with_default_handler(std::string const& target);

}  // namespace fw::plugins
