#include "sidecar/navigate.h"

#include "sidecar/shell_log.h"

#include "framework/access/loopback.h"
#include "framework/access/url.h"

#include <fmt/format.h>

#include <string>
#include <variant>

namespace velmo {

namespace {

// What a loopback check says of a port that no server of this user serves.
std::string whose_port(fw::LoopbackCheck const& check)
{
    if (check.server == fw::LoopbackServer::OtherUser)
        return fmt::format("该端口由其他用户（uid {}）监听", check.other_uid);
    return "该端口无人监听";
}

// Shown in place of a page whose server has ended; as plain as the placeholder, and
// nothing in it loads from anywhere.
constexpr std::string_view server_gone_html =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Velmo</title><style>"
    "html,body{height:100%;margin:0;background:#0b0d12;color:#8b93a7;font-family:system-ui,sans-serif;"
    "display:grid;place-items:center}</style></head><body>"
    "<div>Velmo's local server is not running. Restart Velmo to start it again.</div></body></html>";

// Shown once the web process has ended too often: loading the page again would only end
// it again.
constexpr std::string_view keeps_ending_html =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"UTF-8\"><title>Velmo</title><style>"
    "html,body{height:100%;margin:0;background:#0b0d12;color:#8b93a7;font-family:system-ui,sans-serif;"
    "display:grid;place-items:center}</style></head><body>"
    "<div>Velmo's page stopped unexpectedly several times within a minute, so it is not loaded again. "
    "Restart Velmo to try again.</div></body></html>";

std::string_view end_reason(fw::window_event::WebProcessTerminated::Reason reason)
{
    using Reason = fw::window_event::WebProcessTerminated::Reason;
    return reason == Reason::ExceededMemoryLimit ? "超出内存限制" : "崩溃";
}

std::string data_url(std::string_view html)
{
    std::string url = "data:text/html;charset=utf-8,";
    for (char const c : html) {
        auto const b = static_cast<unsigned char>(c);
        if ((b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || c == '-' || c == '.' ||
            c == '_' || c == '~')
            url.push_back(c);
        else
            url += fmt::format("%{:02X}", b);
    }
    return url;
}

}  // namespace

std::string const& server_gone_page()
{
    static std::string const url = data_url(server_gone_html);
    return url;
}

void navigate_when_ready(NavigateWhenReady data, std::chrono::milliseconds limit)
{
    std::uint16_t const port = wait_for_port(data.port_file, limit);
    std::string url = fmt::format("http://127.0.0.1:{}/", port);
    // Whatever answers on the port gets the window: never a server of another user. Where
    // nobody listens (yet) the window shows the web view's page for an unreachable address,
    // not a placeholder that says the shell is starting; the channel grants no command to a
    // server that comes there later unless it is this user's.
    if (auto const check = fw::check_loopback_address(url); check.server == fw::LoopbackServer::OtherUser) {
        log_line(data.log_path, fmt::format("拒绝导航主窗口 {}：{}", url, whose_port(check)));
        url.clear();  // parses as no address: the task only shows and focuses
    } else {
        log_line(data.log_path, fmt::format("导航主窗口 {}", url));
    }
    NavigateMainTask task{data.app, std::move(url)};
    (void)data.app.post([task = std::move(task)] { navigate_main_task(task); });
}

void leave_page_without_server(fw::AppHandle const& app, std::filesystem::path const& log_path)
{
    auto window = app.get_window("main");
    if (!window) return;
    std::string const page = window->url();
    auto const check = fw::check_loopback_address(page);
    if (check.server == fw::LoopbackServer::NotLoopback || check.server == fw::LoopbackServer::ThisUser) return;
    (void)window->replace_page(server_gone_page());
    log_line(log_path, fmt::format("主窗口离开页面 {}：sidecar 已结束，{}", page, whose_port(check)));
}

std::string const& web_process_keeps_ending_page()
{
    static std::string const url = data_url(keeps_ending_html);
    return url;
}

void reload_after_web_process_end(fw::Window const& window, fw::WindowEvent const& event)
{
    auto const* ended = std::get_if<fw::window_event::WebProcessTerminated>(&event);
    if (!ended || window.label() != "main") return;
    auto* recovery = window.app().try_state<PageRecovery>();
    if (!recovery) return;

    auto const now = recovery->now();
    auto& ends = recovery->ends;
    while (!ends.empty() && now - ends.front() >= web_process_ends_window) ends.pop_front();
    ends.push_back(now);

    std::string const& page = ended->page;
    std::string_view const why = end_reason(ended->reason);
    if (ends.size() >= web_process_ends_given_up) {
        (void)window.navigate(web_process_keeps_ending_page());
        log_line(recovery->log_path,
                 fmt::format("主窗口网页进程一分钟内已结束 {} 次（{}），不再重新载入 {}", ends.size(), why, page));
        return;
    }
    // The page that had the grant loads again only from a server of this user: the sidecar
    // may have ended meanwhile, and another user's server may hold its port.
    auto const check = fw::check_loopback_address(page);
    if (check.server == fw::LoopbackServer::OtherUser || check.server == fw::LoopbackServer::Nobody) {
        (void)window.navigate(server_gone_page());
        log_line(recovery->log_path, fmt::format("主窗口网页进程已结束（{}），不再载入 {}：{}", why, page, whose_port(check)));
        return;
    }
    auto url = fw::parse_url(page);
    if (!url) {
        log_line(recovery->log_path, fmt::format("主窗口网页进程已结束（{}），没有可重新载入的页面", why));
        return;
    }
    (void)window.navigate(std::move(url->href));
    log_line(recovery->log_path, fmt::format("主窗口网页进程已结束（{}），重新载入 {}", why, page));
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
