// A test-only build of the shell: the real executable, plus a switch that shows window
// `main` on the page named by VELMO_TEST_PAGE_URL once the loop is ready. It stands in
// for the sidecar's navigation; it is never shipped.
#include "app/run.h"
#include "app/run_events.h"

#include "framework/fatal.h"
#include "framework/gtk/backend.h"

#include <cstdlib>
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

}  // namespace

int main()
{
    char const* url = std::getenv("VELMO_TEST_PAGE_URL");
    fw::Builder builder = velmo::make_builder(fw::gtk::make_backend());
    builder.plugin(std::make_unique<TestPage>(url ? url : ""));
    fw::AppContext context = velmo::create_context_on_thread();
    auto app = std::move(builder).build(std::move(context));
    if (!app) fw::fatal_error("error while building the application: " + app.error().message);
    app->run(velmo::on_run_event);
}
