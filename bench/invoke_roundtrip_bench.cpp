// Round trips per second of window.__velmo.invoke through the real web view, against a
// bare WebKitGTK script-message round trip in the same page of the same run. Needs a
// display (run it under xvfb-run); prints medians and their ratio.
#include "app/run.h"
#include "app/run_events.h"

#include "framework/gtk/backend.h"

#include <gtk/gtk.h>
#include <httplib.h>
#include <nlohmann/json.hpp>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

// Both variants: a Promise per call, settled by a script the shell runs in the page.
// The admitted built-in key that nothing takes goes through the whole check and dispatch.
constexpr char const* runner = R"js((async () => {
  const N = 300, ROUNDS = 31;
  const pending = new Map();
  let next = 1;
  window.__bare_answer = id => { const r = pending.get(id); pending.delete(id); r(id); };
  const bare = () => new Promise(resolve => {
    const id = next++;
    pending.set(id, resolve);
    window.webkit.messageHandlers.bare.postMessage(String(id));
  });
  const velmo = () => window.__velmo.invoke('plugin:app|version').catch(e => e);
  async function rate(call) {
    const start = performance.now();
    for (let i = 0; i < N; i++) await call();
    return N / ((performance.now() - start) / 1000);
  }
  await rate(bare); await rate(velmo);
  // Short rounds in alternating order: the machine's load drifts less within a pair.
  const out = { bare: [], velmo: [], ratio: [], check: await velmo() };
  for (let r = 0; r < ROUNDS; r++) {
    let v, b;
    if (r % 2) { v = await rate(velmo); b = await rate(bare); } else { b = await rate(bare); v = await rate(velmo); }
    out.velmo.push(v); out.bare.push(b); out.ratio.push(b / v);
  }
  window.webkit.messageHandlers.done.postMessage(JSON.stringify(out));
})();)js";

WebKitWebView* main_view()
{
    for (GList* l = gtk_window_list_toplevels(); l; l = g_list_delete_link(l, l)) {
        GtkWidget* child = gtk_bin_get_child(GTK_BIN(l->data));
        if (child && WEBKIT_IS_WEB_VIEW(child)) {
            g_list_free(l->next);
            return WEBKIT_WEB_VIEW(child);
        }
    }
    return nullptr;
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void on_bare(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer view)
{
    char* id = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    // One argument, as the floor program answers: the engine's JSONP form, run uncompiled.
    std::string const script = std::string("window.__bare_answer(") + id + ");";
    g_free(id);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(view), script.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
                                        nullptr);
}

void on_done(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer)
{
    char* text = jsc_value_to_string(webkit_javascript_result_get_js_value(result));
    auto const out = nlohmann::json::parse(text);
    g_free(text);
    double const velmo = median(out["velmo"].get<std::vector<double>>());
    double const bare = median(out["bare"].get<std::vector<double>>());
    double const ratio = median(out["ratio"].get<std::vector<double>>());
    std::printf("invoke answer: %s\n", out["check"].dump().c_str());
    std::printf("window.__velmo.invoke round trips/s (median of 31 rounds x 300): %.0f\n", velmo);
    std::printf("bare script-message round trips/s   (median of 31 rounds x 300): %.0f\n", bare);
    std::printf("ratio bare/invoke (median of the 31 paired rounds): %.3f\n", ratio);
    std::fflush(stdout);
    std::exit(0);
}

void on_load(WebKitWebView* view, WebKitLoadEvent event, gpointer)
{
    char const* uri = webkit_web_view_get_uri(view);
    if (event != WEBKIT_LOAD_FINISHED || !uri || !g_str_has_prefix(uri, "http://")) return;
    webkit_web_view_evaluate_javascript(view, runner, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

class Bench final : public fw::Plugin {
public:
    explicit Bench(std::string url) : m_url(std::move(url)) {}
    std::string_view name() const override { return "bench"; }
    fw::Result<void> initialize(fw::AppHandle const&, nlohmann::json const&) override { return {}; }
    void on_run_event(fw::AppHandle const& app, fw::RunEvent const& event) override
    {
        if (!std::holds_alternative<fw::run_event::Ready>(event)) return;
        WebKitWebView* view = main_view();
        WebKitUserContentManager* manager = webkit_web_view_get_user_content_manager(view);
        g_signal_connect(manager, "script-message-received::bare", G_CALLBACK(on_bare), view);
        g_signal_connect(manager, "script-message-received::done", G_CALLBACK(on_done), nullptr);
        webkit_user_content_manager_register_script_message_handler(manager, "bare");
        webkit_user_content_manager_register_script_message_handler(manager, "done");
        g_signal_connect(view, "load-changed", G_CALLBACK(on_load), nullptr);
        (void)app.get_window("main")->navigate(m_url);
        (void)app.get_window("main")->show();
    }

private:
    std::string m_url;
};

}  // namespace

int main()
{
    // Private user folders: the single-instance lock must not meet a running shell.
    auto const home = std::filesystem::temp_directory_path() / ("velmo-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(home / "run");
    std::filesystem::permissions(home / "run", std::filesystem::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", (home / "run").c_str(), 1);

    // The page on the sidecar's address, as the shell shows it.
    httplib::Server server;
    server.Get("/", [](httplib::Request const&, httplib::Response& res) {
        res.set_content("<!doctype html><title>bench</title><p>bench</p>", "text/html");
    });
    int const port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&server] { server.listen_after_bind(); });
    serving.detach();

    g_timeout_add_seconds(120, [](gpointer) -> gboolean {
        std::fputs("timed out\n", stderr);
        std::exit(1);
    }, nullptr);

    fw::Builder builder = velmo::make_builder(fw::gtk::make_backend());
    builder.plugin(std::make_unique<Bench>("http://127.0.0.1:" + std::to_string(port) + "/"));
    auto app = std::move(builder).build(velmo::create_context_on_thread());
    if (!app) return 1;
    app->run(velmo::on_run_event);
}
