#include "framework/app_core.h"

#include "framework/base/fatal.h"
#include "framework/console.h"
#include "framework/posix/restart.h"

#include <fmt/format.h>

#include <cstdlib>
#include <type_traits>

namespace fw {

AppCore::AppCore(AppContext ctx, std::unique_ptr<Backend> be)
    : context(std::move(ctx)),
      backend(std::move(be)),
      paths(context.config.identifier, current_executable()),
      main_thread(std::this_thread::get_id()),
      channel(default_origin_rules()),
      arguments(current_arguments())
{
}

AppCore::~AppCore() = default;

bool AppCore::post(Task task)
{
    bool wake = false;
    {
        std::lock_guard lock(queue_mutex);
        if (!accepting) return false;
        wake = queue.empty();
        queue.push_back(std::move(task));
    }
    if (wake) backend->wake();
    return true;
}

void AppCore::dispatch_posted()
{
    // Tasks posted while these run wait for the next round, so a task that posts
    // itself again cannot starve the toolkit's own events.
    std::deque<Task> batch;
    {
        std::lock_guard lock(queue_mutex);
        batch.swap(queue);
    }
    for (auto& task : batch) {
        task();
        if (exit_code && !loop_running) break;
    }
}

void AppCore::emit(RunEvent const& event)
{
    AppHandle app = handle();
    for (auto& plugin : plugins) plugin->on_run_event(app, event);
    if (run_event_handler) run_event_handler(app, event);
}

void AppCore::request_exit(std::optional<int> code)
{
    bool prevented = false;
    emit(run_event::ExitRequested{code, ExitRequestApi(prevented)});
    if (prevented) return;

    {
        std::lock_guard lock(queue_mutex);
        accepting = false;
        queue.clear();
    }
    exit_code = code.value_or(0);
    loop_running = false;
    emit(run_event::Exit{});
    cleanup();
    backend->stop_loop();
}

void AppCore::cleanup()
{
    trays.clear();  // each icon leaves the tray with its native part
    // Before the backend has started (a second copy ending during the build) the toolkit
    // has shown nothing and must not be touched.
    if (backend_started) backend->cleanup();
    // With nothing left on screen: a file being written is finished before the process
    // ends or a restarted copy starts.
    exit_holds.close_and_wait();
}

void AppCore::tray_icon_event(TrayIconEvent const& event)
{
    AppHandle app = handle();
    for (auto& tray : trays) {
        if (tray.id != event.id || !tray.on_icon) continue;
        auto handler = tray.on_icon;  // the handler may end the process or change the list
        handler(TrayIcon(tray.id, app), event);
        break;
    }
    emit(run_event::TrayIcon{event});
}

void AppCore::menu_event(std::string_view tray_id, MenuEvent const& event)
{
    AppHandle app = handle();
    for (auto& tray : trays) {
        if (tray.id != tray_id || !tray.on_menu) continue;
        auto handler = tray.on_menu;
        handler(app, event);
        break;
    }
    emit(run_event::Menu{event});
}

bool AppCore::window_event(std::string_view label, WindowEvent const& event)
{
    std::shared_ptr<WindowCore> window;
    {
        std::lock_guard lock(windows_mutex);
        auto it = windows.find(label);
        if (it == windows.end()) return false;
        window = it->second;
    }
    bool prevented = false;
    WindowEvent const delivered = std::holds_alternative<CloseRequested>(event) ? WindowEvent(CloseRequested(prevented))
                                                                                  : event;
    Window handle_window(window);
    for (auto& handler : window_event_handlers) handler(handle_window, delivered);
    emit(run_event::Window{std::string(label), delivered});
    return prevented;
}

std::optional<std::vector<std::uint8_t>> AppCore::serve_asset(std::string_view path)
{
    if (!context.assets) return std::nullopt;
    return resolve_asset_request(*context.assets, path);
}

std::vector<std::string> AppCore::page_scripts()
{
    std::vector<std::string> scripts;
    for (auto& plugin : plugins)
        for (auto& script : plugin->page_scripts()) scripts.push_back(std::move(script));
    return scripts;
}

std::string AppCore::channel_script(std::string_view post, std::string_view bulk_url)
{
    return channel.page_script(post, bulk_url);
}

void AppCore::page_message(PageMessage const& message, PageReply reply) { channel.receive(*this, message, std::move(reply)); }

CallCheck AppCore::check_call(std::string_view command, std::string_view window_label, std::string_view webview_label,
                              PageOrigin const& origin) const
{
    Authority const* authority = context.authority.get();
    if (!authority) return {};
    return {authority->check_call(command, window_label, webview_label, origin), authority->has_app_manifest()};
}

Plugin* AppCore::find_plugin(std::string_view name)
{
    for (auto& plugin : plugins)
        if (plugin->name() == name) return plugin.get();
    return nullptr;
}

// A loopback page's grant lasts only while a server of this user listens on its port:
// once that server has ended, another user's may take the port, and the page's next
// script load (a code-split page loads them on demand) would run that user's code here.
// Nor does it outlast a server of another user seen on that port, on any address the
// page's name reaches (localhost: 127.0.0.1 and ::1, which the web view tries first):
// a script loaded while it listened stays in the document after it has gone.
bool AppCore::page_server_is_ours(std::string_view webview_label, std::string_view page_url)
{
    DocumentServers& document = document_of(webview_label);
    if (document.stranger_seen) return false;
    auto const server = observe_server(webview_label, document, page_url);
    return server == LoopbackServer::NotLoopback || server == LoopbackServer::ThisUser;
}

// A new document: what the one before saw is forgotten, and its own server is asked at
// once (the navigation was asked before its load began).
void AppCore::page_committed(std::string_view webview_label, std::string_view page_url)
{
    DocumentServers& document = document_of(webview_label);
    document = {};
    (void)observe_server(webview_label, document, page_url);
}

// Only the loads from the page's own port are asked about, each one while the document
// has not lost its grant: a page may load hundreds, and each costs a kernel query.
void AppCore::page_load_started(std::string_view webview_label, std::string_view page_url,
                                std::string_view resource_url)
{
    DocumentServers& document = document_of(webview_label);
    if (document.stranger_seen) return;
    if (document.page != page_url) {
        document.page = page_url;
        document.port = loopback_port(page_url);
    }
    if (!document.port || loopback_port(resource_url) != document.port) return;
    (void)observe_server(webview_label, document, resource_url);
}

AppCore::DocumentServers& AppCore::document_of(std::string_view webview_label)
{
    auto found = documents.find(webview_label);
    if (found == documents.end()) found = documents.emplace(std::string(webview_label), DocumentServers{}).first;
    return found->second;
}

LoopbackServer AppCore::observe_server(std::string_view webview_label, DocumentServers& document, std::string_view url)
{
    auto const check = page_server(url);
    if (check.server == LoopbackServer::OtherUser && !document.stranger_seen) {
        document.stranger_seen = true;
        // Once per document, but a page can make documents as often as it likes.
        static BoundedErrorLines lost_grants(page_line_limits, "pages kept no grant");
        lost_grants.write([&] {
            return fmt::format("velmo: the page in web view {} keeps no grant: {} is served by user {}\n",
                               printable(webview_label, 200), printable(url, 200), check.other_uid);
        });
    }
    return check.server;
}

Result<void> AppCore::start(RunEventHandler handler)
{
    run_event_handler = std::move(handler);
    // Without the toolkit (no display) no window can be created.
    if (auto started = backend->start(*this); !started)
        return fail(fmt::format("Failed to setup app: {}", started.error().message));
    backend_started = true;
    loop_running = true;
    // A wake asked before the toolkit existed may be lost; tasks posted since the build
    // must still run once the loop runs.
    if (std::unique_lock lock(queue_mutex); !queue.empty()) {
        lock.unlock();
        backend->wake();
    }

    for (auto const& settings : context.config.windows) {
        if (!settings.create) continue;
        auto native = backend->create_window(settings, settings.url);
        if (!native) return fail(fmt::format("Failed to setup app: {}", native.error().message));
        auto window = std::make_shared<WindowCore>(WindowCore{settings.label, self, std::move(*native)});
        std::lock_guard lock(windows_mutex);
        windows.insert_or_assign(settings.label, std::move(window));
    }

    AppHandle app = handle();
    if (context.assets) context.assets->prepare(app);
    if (setup) {
        if (auto result = setup(app); !result)
            return fail(fmt::format("Failed to setup app: error encountered during setup hook: {}",
                                    result.error().message));
    }
    emit(run_event::Ready{});
    return {};
}

// --- AppHandle -------------------------------------------------------------------

AppContext const& AppHandle::context() const { return m_core->context; }
ManagedState& AppHandle::state() const { return m_core->state; }
PathResolver const& AppHandle::path() const { return m_core->paths; }
Result<void> AppHandle::show_item_in_folder(std::string const& path) const
{
    return m_core->backend->show_item_in_folder(path);
}
bool AppHandle::post(Task task) const { return m_core->post(std::move(task)); }
bool AppHandle::on_main_thread() const { return m_core->on_main_thread(); }

std::optional<Window> AppHandle::get_window(std::string_view label) const
{
    std::lock_guard lock(m_core->windows_mutex);
    auto it = m_core->windows.find(label);
    if (it == m_core->windows.end()) return std::nullopt;
    return Window(it->second);
}

TaskRuntime& AppHandle::runtime() const
{
    std::call_once(m_core->runtime_once, [&] { m_core->runtime = std::make_unique<TaskRuntime>(); });
    return *m_core->runtime;
}

void AppHandle::exit(int code) const
{
    auto core = m_core;
    if (!core->post([core, code] { core->request_exit(code); })) {
        // The loop no longer takes tasks: clean up and end at once, without run events.
        core->cleanup();
        std::exit(code);
    }
}

void AppHandle::restart() const
{
    m_core->cleanup();
    restart_process(m_core->paths.executable(), m_core->arguments);
    std::exit(0);
}

std::optional<ExitHold> AppHandle::hold_exit() const { return m_core->exit_holds.hold(); }

std::optional<AppHandle> WeakAppHandle::lock() const
{
    auto core = m_core.lock();
    if (!core) return std::nullopt;
    return AppHandle(std::move(core));
}

// --- App ---------------------------------------------------------------------------

App::~App() = default;

Result<void> App::start(RunEventHandler on_run_event) { return core_of(m_handle).start(std::move(on_run_event)); }

bool App::pump()
{
    auto& core = core_of(m_handle);
    if (core.loop_running) core.dispatch_posted();
    return !core.loop_running;
}

std::optional<int> App::exit_code() const { return core_of(m_handle).exit_code; }

int App::run_return(RunEventHandler on_run_event)
{
    if (auto started = start(std::move(on_run_event)); !started) fatal_error(started.error().message);
    auto& core = core_of(m_handle);
    if (core.loop_running) core.backend->run_loop();
    return core.exit_code.value_or(0);
}

void App::run(RunEventHandler on_run_event) { std::exit(run_return(std::move(on_run_event))); }

}  // namespace fw
