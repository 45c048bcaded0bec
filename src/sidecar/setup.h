#pragma once

#include "sidecar/port.h"

#include "framework/app.h"

#include <chrono>
#include <filesystem>
#include <string_view>

namespace velmo {

struct SetupOptions {
    // How long the navigation thread waits for the sidecar's port.
    std::chrono::milliseconds port_wait = port_wait_limit;
};

// The setup hook: once, on the main thread, when the event loop starts.
fw::Result<void> setup_shell(fw::AppHandle const& app);
fw::Result<void> setup_shell_with(fw::AppHandle const& app, SetupOptions options);

// The data directory, created with its missing parents.
fw::Result<std::filesystem::path> ensure_data_dir(fw::AppHandle const& app);

// `resource` in the resource directory when it exists there, else the package directory
// of the build joined with `fallback`. Never fails.
std::filesystem::path resolve_resource_dir(fw::AppHandle const& app, std::string_view resource,
                                           std::string_view fallback);

}  // namespace velmo
