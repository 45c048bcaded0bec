#include "sidecar/setup.h"

#include "sidecar/navigate.h"
#include "sidecar/output_task.h"
#include "sidecar/shell_log.h"
#include "sidecar/sidecar_child.h"
#include "tray/tray.h"

#include "framework/base/fatal.h"
#include "framework/base/paths.h"
#include "framework/plugins/process.h"
#include "framework/posix/private_dir.h"
#include "framework/base/task_runtime.h"
#include "framework/base/thread.h"

#include <fmt/format.h>

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>

namespace velmo {

namespace {

// A sidecar that the shell stopped itself (quit, restart) has left its slot; its page
// goes with the shell.
bool stopped_by_the_shell(fw::AppHandle const& app)
{
    auto* slot = app.try_state<SidecarSlot>();
    if (!slot) return true;
    std::lock_guard lock(slot->lock);
    return !slot->child;
}

// Once the sidecar has ended by itself, its page must not keep the window: another
// user's server may take its port. The task holds the application weakly, as the
// sidecar ends with it.
std::function<void()> leave_page_on_end(fw::AppHandle const& app, std::filesystem::path log_path)
{
    return [weak = fw::WeakAppHandle(app), log_path = std::move(log_path)] {
        auto const live = weak.lock();
        if (!live) return;
        (void)live->post([weak, log_path] {
            auto const shell = weak.lock();
            if (!shell) return;
            if (!stopped_by_the_shell(*shell)) leave_page_without_server(*shell, log_path);
        });
    };
}

// Starts the output task on the runtime; its handle is not kept.
void start_output_task(fw::AppHandle const& app, std::filesystem::path log_path,
                       fw::Receiver<SidecarEvent> events)
{
    // The runtime takes copyable tasks; the receiver stays with this one task.
    auto task = std::make_shared<SidecarOutputTask>(
        SidecarOutputTask{log_path, std::move(events), leave_page_on_end(app, log_path)});
    app.runtime().spawn([task] { sidecar_output_loop(std::move(*task)); });
}

void start_navigation_thread(NavigateWhenReady data, std::chrono::milliseconds port_wait)
{
    auto started = fw::spawn_detached("", [data = std::move(data), port_wait] { navigate_when_ready(data, port_wait); });
    if (!started) fw::fatal_error("failed to spawn thread: " + started.error().message);
}

}  // namespace

fw::Result<std::filesystem::path> ensure_data_dir(fw::AppHandle const& app)
{
    std::filesystem::path dir = FW_TRY(app.path().app_data_dir());
    FW_TRY_VOID(fw::posix::create_private_directories(dir));
    return dir;
}

std::filesystem::path resolve_resource_dir(fw::AppHandle const& app, std::string_view resource,
                                           std::string_view fallback)
{
    if (auto base = app.path().resource_dir()) {
        std::filesystem::path candidate = fw::join_path(*base, resource);
        std::error_code ec;
        if (std::filesystem::exists(std::filesystem::status(candidate, ec))) return candidate;
    }
    return fw::join_path(VELMO_PACKAGE_DIR, fallback);
}

fw::Result<void> setup_shell(fw::AppHandle const& app) { return setup_shell_with(app, {}); }

fw::Result<void> setup_shell_with(fw::AppHandle const& app, SetupOptions options)
{
    fw::AppHandle const navigation_app = app;
    std::filesystem::path const data_dir = FW_TRY(ensure_data_dir(app));

    std::filesystem::path const port_file = data_dir / "runtime-port";
    std::error_code ignored;
    std::filesystem::remove(port_file, ignored);

    std::filesystem::path const log_path = open_shell_log(data_dir);
    log_line(log_path, fmt::format("桌面壳启动，数据目录 {}", fw::path_to_text(data_dir)));
    app.manage(PageRecovery{log_path, std::chrono::steady_clock::now, {}});

    std::filesystem::path const web_dist = resolve_resource_dir(app, "web/dist", "../../../apps/web/dist");
    std::filesystem::path const migrations = resolve_resource_dir(app, "migrations", "../../../packages/db/drizzle");

    auto const* shell = app.try_state<fw::process::Shell>();
    if (!shell) return fw::fail("the process plug-in is not initialised");
    fw::process::Command command = FW_TRY(shell->sidecar("velmo-server"));
    command.env("VELMO_OPEN_BROWSER", "0")
        .env("VELMO_DATA_DIR", fw::path_to_text(data_dir))
        .env("VELMO_WEB_DIST", fw::path_to_text(web_dist))
        .env("VELMO_MIGRATIONS_DIR", fw::path_to_text(migrations))
        .env("VELMO_PARENT_PID", std::to_string(fw::process::current_process_id()));

    auto launched = std::move(command).spawn();
    if (!launched) {
        log_line(log_path, fmt::format("sidecar 拉起失败：{}", launched.error().message));
        return std::unexpected(launched.error());
    }
    auto [events, child] = std::move(*launched);
    log_line(log_path, fmt::format("sidecar 已拉起 pid={}", child.pid()));

    app.state().emplace<SidecarSlot>(SidecarChild(std::move(child)));
    start_output_task(app, log_path, std::move(events));

    FW_TRY_VOID(build_tray(app));

    start_navigation_thread(NavigateWhenReady{navigation_app, port_file, log_path}, options.port_wait);
    return {};
}

}  // namespace velmo
