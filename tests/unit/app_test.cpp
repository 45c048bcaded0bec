#include "app/run.h"
#include "app/run_events.h"
#include "context/app_context.h"
#include "tray/tray.h"

#include "framework/app_core.h"
#include "framework/testing/test_backend.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

struct Started {
    fw::App app;
    std::shared_ptr<fw::testing::TestRecord> record;
};

Started start_shell(fw::RunEventHandler handler = on_run_event)
{
    auto backend = std::make_unique<fw::testing::TestBackend>();
    auto record = backend->record();
    auto app = make_builder(std::move(backend)).build(build_app_context(build_asset_table()));
    EXPECT_TRUE(app);
    EXPECT_TRUE(app->start(std::move(handler)));
    return {std::move(*app), record};
}

TEST(Startup, MainWindowIsCreatedHiddenOnThePlaceholder)
{
    auto [app, record] = start_shell();
    auto window = record->window("main");
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->visible);
    EXPECT_EQ(window->url, "index.html");
    EXPECT_EQ(window->settings.title, "Velmo");
}

TEST(Startup, CloseRequestHidesAndSecondInstanceShows)
{
    auto [app, record] = start_shell();
    on_second_instance(app.handle(), {"--x"}, "/tmp");
    auto window = record->window("main");
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(record->request_close("main"));
    EXPECT_FALSE(window->visible);
}

TEST(Startup, PluginsAreSingleInstanceProcessDialogInThatOrder)
{
    // The builder initialises its plug-ins in this order (see the framework's tests).
    auto [app, record] = start_shell();
    std::vector<std::string> names;
    for (auto const& plugin : fw::core_of(app.handle()).plugins) names.emplace_back(plugin->name());
    EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "shell", "dialog"}));
}

TEST(Startup, ExitRequestIsQueuedEvenOnTheMainThread)
{
    std::vector<std::string> seen;
    auto [app, record] = start_shell([&seen](fw::AppHandle const& handle, fw::RunEvent const& event) {
        if (std::holds_alternative<fw::run_event::ExitRequested>(event)) seen.push_back("exit requested");
        if (std::holds_alternative<fw::run_event::Exit>(event)) seen.push_back("exit");
        on_run_event(handle, event);
    });
    app.handle().exit(0);
    EXPECT_FALSE(app.exit_code());  // still queued
    EXPECT_TRUE(seen.empty());
    EXPECT_TRUE(app.pump());
    EXPECT_EQ(seen, (std::vector<std::string>{"exit requested", "exit"}));
    EXPECT_EQ(app.exit_code(), 0);
    EXPECT_EQ(record->cleanups, 1);
}

}  // namespace
}  // namespace velmo
