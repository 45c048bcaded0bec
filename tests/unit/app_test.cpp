#include "app/run.h"
#include "app/run_events.h"
#include "context/app_context.h"
#include "tray/tray.h"

#include "framework/testing/test_backend.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

struct Started {
    fw::App app;
    std::shared_ptr<fw::testing::TestRecord> record;
};

Started start_shell()
{
    auto backend = std::make_unique<fw::testing::TestBackend>();
    auto record = backend->record();
    auto app = make_builder(std::move(backend)).build(build_app_context(build_asset_table()));
    EXPECT_TRUE(app);
    EXPECT_TRUE(app->start(on_run_event));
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

TEST(Startup, ExitRequestIsQueuedEvenOnTheMainThread)
{
    auto [app, record] = start_shell();
    app.handle().exit(0);
    EXPECT_FALSE(app.exit_code());  // still queued
    EXPECT_TRUE(app.pump());
    EXPECT_EQ(app.exit_code(), 0);
    EXPECT_EQ(record->cleanups, 1);
}

}  // namespace
}  // namespace velmo
