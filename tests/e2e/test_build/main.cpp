// velmo-desktop-testhooks: the shell as `run` builds it, plus what only the end-to-end
// tests need and the shipped executable never has:
//   VELMO_TEST_PORT_WAIT_MS  how long the navigation thread waits for the port;
//   VELMO_TEST_CONTROL       a FIFO; a line "quit" or "restart" written to it does on the
//                            main thread what the tray's items do;
//   VELMO_TEST_PAGE_URL      a page that window `main` shows once the loop is ready, so a
//                            test can serve pages of its own (with a sidecar that does not
//                            announce and a long port wait, nothing navigates it away);
//   VELMO_TEST_BULK_LIMIT    the bytes a page call may carry beside its text, so a test
//                            reaches the limit without hundreds of MiB.

#include "app/run.h"
#include "app/run_events.h"
#include "sidecar/setup.h"

#include "framework/base/fatal.h"
#include "framework/gtk/backend.h"
#include "framework/posix/unique_fd.h"
#include "framework/base/thread.h"

#include <fcntl.h>

#include <cstdlib>
#include <sstream>
#include <string>

namespace {

class TestPage final : public fw::Plugin {
public:
    explicit TestPage(std::string url) : m_url(std::move(url)) {}
    std::string_view name() const override { return "test-page"; }
    fw::Result<void> initialize(fw::AppHandle const&, nlohmann::json const&) override { return {}; }
    void on_run_event(fw::AppHandle const& app, fw::RunEvent const& event) override
    {
        if (m_url.empty() || !std::holds_alternative<fw::run_event::Ready>(event)) return;
        if (auto window = app.get_window("main")) {
            (void)window->navigate(m_url);
            (void)window->show();
        }
    }

private:
    std::string m_url;
};

velmo::SetupOptions options_from_env()
{
    velmo::SetupOptions options;
    if (char const* ms = std::getenv("VELMO_TEST_PORT_WAIT_MS"))
        options.port_wait = std::chrono::milliseconds(std::strtol(ms, nullptr, 10));
    return options;
}

void act(fw::AppHandle const& app, std::string const& word)
{
    if (word == "quit") app.post([app] { app.exit(0); });
    else if (word == "restart") app.post([app] { velmo::restart_app(app); });
}

// Each writer that opens the FIFO may send several lines; then it is opened again.
void listen_for_control(fw::AppHandle const& app)
{
    char const* path = std::getenv("VELMO_TEST_CONTROL");
    if (!path) return;
    auto started = fw::spawn_detached("test-control", [app, path = std::string(path)] {
        for (;;) {
            fw::posix::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
            if (!fd) return;
            std::string received;
            char buffer[256];
            for (ssize_t n; (n = ::read(fd.get(), buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
            std::istringstream lines(received);
            for (std::string word; std::getline(lines, word);) act(app, word);
        }
    });
    if (!started) fw::fatal_error("cannot start the test control thread: " + started.error().message);
}

}  // namespace

int main()
{
    fw::gtk::BackendOptions backend;
    if (char const* limit = std::getenv("VELMO_TEST_BULK_LIMIT")) backend.bulk_attachment_limit = std::strtoull(limit, nullptr, 10);
    fw::Builder builder = velmo::make_builder(fw::gtk::make_backend(backend));
    char const* page = std::getenv("VELMO_TEST_PAGE_URL");
    builder.plugin(std::make_unique<TestPage>(page ? page : ""));
    builder.setup([options = options_from_env()](fw::AppHandle const& app) {
        auto result = velmo::setup_shell_with(app, options);
        if (result) listen_for_control(app);
        return result;
    });
    fw::AppContext context = velmo::create_context_on_thread();
    auto app = std::move(builder).build(std::move(context));
    if (!app) fw::fatal_error("error while building the application: " + app.error().message);
    app->run(velmo::on_run_event);
}
