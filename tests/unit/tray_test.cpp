#include "app/run.h"
#include "app/run_events.h"
#include "context/app_context.h"
#include "tray/tray.h"

#include "framework/testing/test_backend.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

using fw::MouseButton;
using fw::MouseButtonState;
namespace te = fw::tray_event;

class TrayTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        auto backend = std::make_unique<fw::testing::TestBackend>();
        record = backend->record();
        auto built = make_builder(std::move(backend)).build(build_app_context(build_asset_table()));
        ASSERT_TRUE(built);
        app.emplace(std::move(*built));
        ASSERT_TRUE(app->start(on_run_event));  // the setup builds the tray
        window = record->window("main");
    }

    std::shared_ptr<fw::testing::TestRecord> record;
    std::optional<fw::App> app;
    std::shared_ptr<fw::testing::TestWindowState> window;
};

TEST_F(TrayTest, IconAndMenuAsBuilt)
{
    auto tray = record->tray("main-tray");
    ASSERT_TRUE(tray);
    EXPECT_EQ(tray->options.tooltip, "Velmo");
    EXPECT_FALSE(tray->options.show_menu_on_left_click);
    ASSERT_EQ(tray->options.menu.size(), 3u);
    std::vector<std::pair<std::string, std::string>> items;
    for (auto const& item : tray->options.menu) {
        EXPECT_TRUE(item.enabled());
        EXPECT_FALSE(item.accelerator());
        items.emplace_back(item.id(), item.text());
    }
    EXPECT_EQ(items, (std::vector<std::pair<std::string, std::string>>{
                         {"open", "打开 Velmo"}, {"restart", "重启应用"}, {"quit", "退出"}}));
    EXPECT_EQ(tray->options.icon.has_value(), app->handle().context().default_window_icon.has_value());
    EXPECT_EQ(tray->options.icons, app->handle().context().window_icons);
}

TEST_F(TrayTest, OnlyALeftReleaseShowsTheWindow)
{
    struct Case {
        char const* name;
        fw::TrayIconEvent::Kind kind;
        bool shows;
    } const cases[] = {
        {"left press", te::Click{MouseButton::Left, MouseButtonState::Pressed}, false},
        {"right press", te::Click{MouseButton::Right, MouseButtonState::Pressed}, false},
        {"right release", te::Click{MouseButton::Right, MouseButtonState::Released}, false},
        {"middle release", te::Click{MouseButton::Middle, MouseButtonState::Released}, false},
        {"left double click", te::DoubleClick{MouseButton::Left}, false},
        {"enter", te::Enter{}, false},
        {"move", te::Move{}, false},
        {"leave", te::Leave{}, false},
        {"left release", te::Click{MouseButton::Left, MouseButtonState::Released}, true},
    };
    for (auto const& c : cases) {
        window->visible = false;
        window->active = false;
        record->tray_event("main-tray", c.kind);
        EXPECT_EQ(window->visible, c.shows) << c.name;
        EXPECT_EQ(window->active, c.shows) << c.name;
    }
}

TEST_F(TrayTest, MenuIdsAreComparedAsWholeTexts)
{
    using namespace std::string_literals;
    for (std::string const& id : {"opens"s, "Open"s, "ope"s, ""s, "QUIT"s, "quit "s, "restart2"s, "open\0"s}) {
        record->choose_menu_item("main-tray", id);
        EXPECT_FALSE(window->visible) << id;
    }
    EXPECT_FALSE(app->pump());
    EXPECT_FALSE(app->exit_code());

    record->choose_menu_item("main-tray", "open");
    EXPECT_TRUE(window->visible);
    EXPECT_TRUE(window->active);
}

TEST_F(TrayTest, QuitQueuesTheExitAndReturns)
{
    record->choose_menu_item("main-tray", "quit");
    EXPECT_FALSE(app->exit_code());  // the handler has returned; the exit is still queued
    EXPECT_TRUE(record->tray("main-tray") && !record->tray("main-tray")->removed);
    EXPECT_TRUE(app->pump());
    EXPECT_EQ(app->exit_code(), 0);
    EXPECT_TRUE(record->tray("main-tray")->removed);
}

TEST_F(TrayTest, OpenAndALeftClickRestoreAMinimizedWindow)
{
    for (bool by_click : {false, true}) {
        SCOPED_TRACE(by_click ? "left click" : "open");
        window->visible = true;
        window->minimized = true;
        window->active = false;
        if (by_click) {
            record->tray_event("main-tray", te::Click{MouseButton::Left, MouseButtonState::Released});
        } else {
            record->choose_menu_item("main-tray", "open");
        }
        EXPECT_FALSE(window->minimized);
        EXPECT_TRUE(window->active);
    }
}

TEST(TrayBuild, AFailingTrayFailsTheSetup)
{
    auto backend = std::make_unique<fw::testing::TestBackend>();
    auto record = backend->record();
    record->tray_error = "no tray";
    auto app = make_builder(std::move(backend)).build(build_app_context(build_asset_table()));
    ASSERT_TRUE(app);
    auto started = app->start(on_run_event);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "Failed to setup app: error encountered during setup hook: no tray");
    EXPECT_TRUE(record->trays.empty());
}

}  // namespace
}  // namespace velmo
