#include "sidecar/navigate.h"

#include "sidecar/shell_log.h"

#include "framework/loopback.h"
#include "framework/url.h"

#include <fmt/format.h>

#include <optional>
#include <string>

namespace velmo {

namespace {

// Why the window must not show the page at `url`, or nothing when it may.
std::optional<std::string> refusal(std::string const& url)
{
    auto const check = fw::check_loopback_address(url);
    switch (check.server) {
    case fw::LoopbackServer::ThisUser:
    case fw::LoopbackServer::NotLoopback: return std::nullopt;
    case fw::LoopbackServer::OtherUser: return fmt::format("该端口由其他用户（uid {}）监听", check.other_uid);
    case fw::LoopbackServer::Nobody: break;
    }
    return std::string("该端口无人监听");
}

}  // namespace

void navigate_when_ready(NavigateWhenReady data, std::chrono::milliseconds limit)
{
    std::uint16_t const port = wait_for_port(data.port_file, limit);
    std::string url = fmt::format("http://127.0.0.1:{}/", port);
    // Whatever answers on the port gets the window and the page commands: only a server
    // of this user may. Refused, the window still comes up, on its placeholder page.
    if (auto why = refusal(url)) {
        log_line(data.log_path, fmt::format("拒绝导航主窗口 {}：{}", url, *why));
        url.clear();  // parses as no address: the task only shows and focuses
    } else {
        log_line(data.log_path, fmt::format("导航主窗口 {}", url));
    }
    NavigateMainTask task{data.app, std::move(url)};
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
