#include "temp_dir.h"
#include "unit_environment.h"

#include "app/run.h"
#include "app/run_events.h"
#include "context/app_context.h"
#include "context/asset_table.h"

#include "framework/posix/instance_client.h"
#include "framework/testing/test_backend.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace velmo {
namespace {

using namespace std::chrono_literals;

// The shell as `run` assembles it: a hand-over from a new copy reaches its window.
TEST(SecondInstance, HandOverShowsAndFocusesTheMainWindowAsItStands)
{
    // The sidecar's own navigation would show and focus the window too.
    testing::ScopedEnv quiet("VELMO_SERVER_NO_ANNOUNCE", "1");
    auto backend = std::make_unique<fw::testing::TestBackend>();
    auto record = backend->record();
    auto app = make_builder(std::move(backend)).build(build_app_context(build_asset_table()));
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->start(on_run_event));
    auto window = record->window("main");

    struct Case {
        char const* name;
        bool visible, minimized, active;
        bool visible_after, active_after;
        bool minimized_after = false;
    };
    Case const cases[] = {
        {"hidden", false, false, false, true, true},
        {"visible in the background", true, false, false, true, true},
        {"minimized: restored and brought forward", true, true, false, true, true},
        {"already in front", true, false, true, true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        window->visible = c.visible;
        window->minimized = c.minimized;
        window->active = c.active;
        int const focus_calls = window->focus_calls;

        auto const sock = testing::data_dir() / "app.velmo.desktop.sock";
        ASSERT_EQ(fw::posix::send_hand_over(sock, {{"velmo-desktop", "--ignored"}, "/elsewhere", ""}, 10s),
                  fw::posix::HandOverResult::Delivered);
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (window->focus_calls == focus_calls && std::chrono::steady_clock::now() < deadline) {
            app->pump();
            std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(window->focus_calls, focus_calls + 1);
        EXPECT_EQ(window->visible, c.visible_after);
        EXPECT_EQ(window->minimized, c.minimized_after);
        EXPECT_EQ(window->active, c.active_after);
        EXPECT_EQ(window->url, "index.html") << "the arguments have no effect";
    }
}

}  // namespace
}  // namespace velmo
