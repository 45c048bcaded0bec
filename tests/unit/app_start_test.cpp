// The framework's start of the loop on the test backend: errors before the setup hook,
// and tasks posted before the loop existed.

#include "framework/builder.h"
#include "framework/gtk/startup_time.h"
#include "framework/testing/test_backend.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

struct Fixture {
    fw::App app;
    std::shared_ptr<fw::testing::TestRecord> record;
    std::shared_ptr<int> setup_calls;
};

Fixture build_app()
{
    auto backend = std::make_unique<fw::testing::TestBackend>();
    auto record = backend->record();
    auto setup_calls = std::make_shared<int>(0);
    fw::AppContext context;
    context.config.windows = {fw::WindowSettings{}};
    fw::Builder builder(std::move(backend));
    builder.setup([setup_calls](fw::AppHandle const&) -> fw::Result<void> {
        ++*setup_calls;
        return {};
    });
    auto app = std::move(builder).build(std::move(context));
    EXPECT_TRUE(app);
    return {std::move(*app), record, setup_calls};
}

TEST(AppStart, ToolkitOrWindowFailureIsReportedAsSetupFailureBeforeTheHook)
{
    struct Case {
        std::optional<std::string> start_error, window_error;
        std::string expected;
    };
    for (auto const& c : {Case{"cannot open display: :9", std::nullopt, "Failed to setup app: cannot open display: :9"},
                          Case{std::nullopt, "no window today", "Failed to setup app: no window today"}}) {
        auto f = build_app();
        f.record->start_error = c.start_error;
        f.record->window_error = c.window_error;
        auto started = f.app.start({});
        ASSERT_FALSE(started);
        EXPECT_EQ(started.error().message, c.expected);
        EXPECT_EQ(*f.setup_calls, 0);
        EXPECT_FALSE(f.app.handle().get_window("main"));
    }
}

TEST(AppStart, TasksPostedBeforeTheLoopExistedRunOnceItRuns)
{
    auto f = build_app();
    auto const app = f.app.handle();
    std::vector<std::string> ran;
    ASSERT_TRUE(app.post([&] { ran.push_back("main thread"); }));
    std::thread([&] { ASSERT_TRUE(app.post([&] { ran.push_back("worker"); })); }).join();
    ASSERT_TRUE(app.post([app] { app.exit(7); }));
    EXPECT_GT(f.record->lost_wakes, 0);  // the backend had nothing to wake yet

    // run_return blocks in the backend's loop until a wake arrives: only the start's
    // own wake can let the queued tasks, and the exit among them, run.
    int const code = f.app.run_return({});
    EXPECT_EQ(code, 7);
    EXPECT_EQ(ran, (std::vector<std::string>{"main thread", "worker"}));
    EXPECT_EQ(*f.setup_calls, 1);
}

TEST(StartupIdTime, TakesTheTimestampSuffixOnly)
{
    struct Case {
        char const* id;
        std::optional<std::uint32_t> time;
    };
    for (auto const& c : {Case{"velmo-1234-host-velmo-desktop-0_TIME5678", 5678},
                          Case{"_TIME4294967295", 4294967295u},
                          Case{"a_TIME1_TIME22", 22},
                          Case{"no-time-here", std::nullopt},
                          Case{"x_TIME", std::nullopt},
                          Case{"x_TIME12ab", std::nullopt},
                          Case{"x_TIME-5", std::nullopt},
                          Case{"x_TIME4294967296", std::nullopt}}) {
        EXPECT_EQ(fw::gtk::startup_id_time(c.id), c.time) << c.id;
    }
}

}  // namespace
