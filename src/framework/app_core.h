#pragma once
// The application's shared core. Framework-internal: the shell goes through AppHandle;
// framework code (and tests) reach the core of a handle through core_of / core_ptr_of.

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/builder.h"
#include "framework/ipc/channel_host.h"
#include "framework/access/loopback.h"
#include "framework/ipc/message_channel.h"
#include "framework/base/task_runtime.h"
#include "framework/tray.h"

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace fw {

struct WindowCore {
    std::string label;
    std::weak_ptr<AppCore> app;
    std::unique_ptr<NativeWindow> native;  // main thread only
};

struct AppCore final : BackendDelegate, ChannelHost {
    AppCore(AppContext context, std::unique_ptr<Backend> backend);
    ~AppCore() override;

    // BackendDelegate
    void dispatch_posted() override;
    bool window_event(std::string_view label, WindowEvent const& event) override;
    std::optional<std::vector<std::uint8_t>> serve_asset(std::string_view path) override;
    std::vector<std::string> page_scripts() override;
    void tray_icon_event(TrayIconEvent const& event) override;
    void menu_event(std::string_view tray_id, MenuEvent const& event) override;
    std::string channel_script(std::string_view post, std::string_view bulk_url) override;
    bool is_invocation_key(std::string_view text) override { return channel.is_key(text); }
    void page_message(PageMessage const& message, PageReply reply) override;
    void page_committed(std::string_view webview_label, std::string_view page_url) override;
    void page_load_started(std::string_view webview_label, std::string_view page_url,
                           std::string_view resource_url) override;
    void quit_requested() override { handle().exit(0); }
    std::string const& app_id() override { return context.config.identifier; }
    std::span<Image const> app_icons() override { return context.window_icons; }

    // ChannelHost
    CallCheck check_call(std::string_view command, std::string_view window_label, std::string_view webview_label,
                         PageOrigin const& origin) const override;
    Plugin* find_plugin(std::string_view name) override;
    bool has_invoke_handler() const override { return static_cast<bool>(invoke_handler); }
    bool run_invoke_handler(Invoke invoke) override { return invoke_handler && invoke_handler(std::move(invoke)); }
    bool page_server_is_ours(std::string_view webview_label, std::string_view page_url) override;
    AppHandle app_handle() override { return handle(); }
    std::weak_ptr<ChannelHost> weak_host() override { return self; }
    bool on_main_thread() const override { return std::this_thread::get_id() == main_thread; }
    bool post_to_main(Task task) override { return post(std::move(task)); }

    bool post(Task task);
    void request_exit(std::optional<int> code);
    void emit(RunEvent const& event);
    Result<void> start(RunEventHandler handler);
    void cleanup();

    AppHandle handle() { return AppHandle(self.lock()); }

    std::weak_ptr<AppCore> self;
    AppContext context;
    std::unique_ptr<Backend> backend;
    ManagedState state;
    PathResolver paths;
    std::thread::id main_thread;
    MessageChannel channel;  // main thread only

    std::vector<std::unique_ptr<Plugin>> plugins;
    InvokeHandler invoke_handler;
    // Who serves a loopback page now, asked before an admitted call of it runs; tests put
    // a stand-in here (the test backend has no sockets of another user).
    std::function<LoopbackCheck(std::string_view url)> page_server = check_loopback_address;

    // What the document a web view shows has seen of the servers on its page's port.
    struct DocumentServers {
        std::string page;                   // the address `port` was read from
        std::optional<std::uint16_t> port;  // its loopback port; nothing off the loopback
        bool stranger_seen = false;         // another user listened there
    };
    // By web view label; a commit starts afresh. Main thread only.
    std::map<std::string, DocumentServers, std::less<>> documents;
    DocumentServers& document_of(std::string_view webview_label);
    LoopbackServer observe_server(std::string_view webview_label, DocumentServers& document, std::string_view url);
    SetupHook setup;
    std::vector<WindowEventHandler> window_event_handlers;
    RunEventHandler run_event_handler;

    struct TrayEntry {
        std::string id;
        MenuEventHandler on_menu;
        TrayIconEventHandler on_icon;
        std::unique_ptr<NativeTray> native;
    };
    std::vector<TrayEntry> trays;  // main thread only

    std::mutex windows_mutex;
    std::map<std::string, std::shared_ptr<WindowCore>, std::less<>> windows;

    std::mutex queue_mutex;
    std::deque<Task> queue;
    bool accepting = true;  // false once the loop has ended

    std::once_flag runtime_once;
    std::unique_ptr<TaskRuntime> runtime;
    ExitHolds exit_holds;

    bool backend_started = false;
    bool loop_running = false;
    std::optional<int> exit_code;
    // Arguments of this process less the program, for restart.
    std::vector<std::string> arguments;
};

// The core behind a handle; AppHandle keeps it out of its public interface.
struct AppCoreAccess {
    static std::shared_ptr<AppCore> const& core_ptr(AppHandle const& app) { return app.m_core; }
};

inline std::shared_ptr<AppCore> const& core_ptr_of(AppHandle const& app) { return AppCoreAccess::core_ptr(app); }
inline AppCore& core_of(AppHandle const& app) { return *core_ptr_of(app); }

}  // namespace fw
