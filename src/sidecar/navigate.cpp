#include "sidecar/navigate.h"

#include "sidecar/shell_log.h"

#include "framework/url.h"

#include <fmt/format.h>

namespace velmo {

void navigate_when_ready(NavigateWhenReady data, std::chrono::milliseconds limit)
{
    std::uint16_t const port = wait_for_port(data.port_file, limit);
    log_line(data.log_path, fmt::format("导航主窗口 http://127.0.0.1:{}/", port));
    NavigateMainTask task{data.app, fmt::format("http://127.0.0.1:{}/", port)};
    (void)data.app.post([task = std::move(task)] { navigate_main_task(task); });
}

void navigate_main_task(NavigateMainTask task)
{
    auto window = task.app.get_window("main");
    if (!window) return;
    if (auto url = fw::parse_url(task.url)) (void)window->navigate(std::move(url->href));
    (void)window->show();
    (void)window->set_focus();
}

}  // namespace velmo
