#include "framework/app_core.h"
#include "framework/base/exit_hold.h"
#include "framework/base/task_runtime.h"
#include "framework/builder.h"
#include "framework/testing/test_backend.h"
#include "framework/tray.h"

#include "temp_dir.h"
#include "unit_environment.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace fw {
namespace {

using Log = std::vector<std::string>;

struct Held {
    std::shared_ptr<int> token;
};

TEST(ManagedState, FirstValueWinsAndTheSecondIsReleasedAtOnce)
{
    std::weak_ptr<int> first_seen;
    {
        ManagedState state;
        auto second = std::make_shared<int>(2);
        std::weak_ptr<int> const second_seen = second;

        EXPECT_TRUE(state.manage(Held{std::make_shared<int>(1)}));
        EXPECT_FALSE(state.manage(Held{std::move(second)}));
        EXPECT_TRUE(second_seen.expired());
        ASSERT_TRUE(state.try_get<Held>());
        EXPECT_EQ(*state.try_get<Held>()->token, 1);
        EXPECT_EQ(state.try_get<int>(), nullptr);  // keyed by type
        first_seen = state.try_get<Held>()->token;
    }
    EXPECT_TRUE(first_seen.expired());  // released with the state
}

TEST(ManagedState, OneOfManyThreadsWins)
{
    ManagedState state;
    std::atomic<int> wins = 0;
    std::vector<std::weak_ptr<int>> tokens(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        threads.emplace_back([&, i] {
            auto token = std::make_shared<int>(static_cast<int>(i));
            tokens[i] = token;
            if (state.manage(Held{std::move(token)})) ++wins;
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(wins, 1);
    int const winner = *state.try_get<Held>()->token;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        EXPECT_EQ(tokens[i].expired(), static_cast<int>(i) != winner) << i;
}

// Writes what it is given to a shared log.
class RecordingPlugin final : public Plugin {
public:
    RecordingPlugin(std::string name, Log& log, bool fails = false) : m_name(std::move(name)), m_log(log), m_fails(fails) {}
    std::string_view name() const override { return m_name; }
    Result<void> initialize(AppHandle const&, nlohmann::json const& settings) override
    {
        m_log.push_back("init " + m_name + " " + settings.dump());
        if (m_fails) return fail(m_name + " refused");
        return {};
    }
    void on_run_event(AppHandle const&, RunEvent const& event) override
    {
        m_log.push_back(m_name + " event " + std::to_string(event.index()));
    }

private:
    std::string m_name;
    Log& m_log;
    bool m_fails;
};

AppContext context_with_main_window()
{
    AppContext context;
    context.config.windows = {WindowSettings{}};
    context.config.plugin_settings.emplace("b", nlohmann::json{{"k", 1}});
    return context;
}

TEST(Builder, InitialisesPluginsInTheOrderAddedWithTheirSettings)
{
    Log log;
    Builder builder(std::make_unique<testing::TestBackend>());
    builder.plugin(std::make_unique<RecordingPlugin>("a", log))
        .plugin(std::make_unique<RecordingPlugin>("b", log))
        .plugin(std::make_unique<RecordingPlugin>("c", log));
    auto app = std::move(builder).build(context_with_main_window());
    ASSERT_TRUE(app);
    EXPECT_EQ(log, (Log{"init a null", R"(init b {"k":1})", "init c null"}));

    // Each run event reaches the plug-ins, in order, before the run-event handler.
    log.clear();
    ASSERT_TRUE(app->start([&](AppHandle const&, RunEvent const& event) {
        log.push_back("handler event " + std::to_string(event.index()));
    }));
    EXPECT_EQ(log, (Log{"a event 0", "b event 0", "c event 0", "handler event 0"}));  // 0: ready
}

TEST(Builder, FailingPluginEndsTheBuildBeforeTheNextIsInitialised)
{
    Log log;
    Builder builder(std::make_unique<testing::TestBackend>());
    builder.plugin(std::make_unique<RecordingPlugin>("a", log))
        .plugin(std::make_unique<RecordingPlugin>("b", log, true))
        .plugin(std::make_unique<RecordingPlugin>("c", log));
    auto app = std::move(builder).build(context_with_main_window());
    ASSERT_FALSE(app);
    EXPECT_EQ(app.error().message, "b refused");
    EXPECT_EQ(log, (Log{"init a null", R"(init b {"k":1})"}));
}

TEST(Start, SetupHookErrorIsReportedAfterTheWindowExists)
{
    auto backend = std::make_unique<testing::TestBackend>();
    auto record = backend->record();
    bool window_at_setup = false;
    Log events;
    Builder builder(std::move(backend));
    builder.setup([&](AppHandle const& handle) -> Result<void> {
        window_at_setup = handle.get_window("main").has_value();
        return fail("no sidecar");
    });
    auto app = std::move(builder).build(context_with_main_window());
    ASSERT_TRUE(app);
    auto started = app->start([&](AppHandle const&, RunEvent const& e) { events.push_back(std::to_string(e.index())); });
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "Failed to setup app: error encountered during setup hook: no sidecar");
    EXPECT_TRUE(window_at_setup);
    ASSERT_TRUE(record->window("main"));
    EXPECT_TRUE(events.empty());
}

TEST(Start, WindowErrorIsReportedBeforeTheSetupHook)
{
    auto backend = std::make_unique<testing::TestBackend>();
    backend->record()->window_error = "no display";
    bool setup_called = false;
    Builder builder(std::move(backend));
    builder.setup([&](AppHandle const&) -> Result<void> {
        setup_called = true;
        return {};
    });
    auto app = std::move(builder).build(context_with_main_window());
    ASSERT_TRUE(app);
    auto started = app->start(nullptr);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "Failed to setup app: no display");
    EXPECT_FALSE(setup_called);
}

TEST(EventLoop, TasksPostedFromAnotherThreadRunOnTheMainThreadInOrder)
{
    auto app = Builder(std::make_unique<testing::TestBackend>()).build(AppContext{});
    ASSERT_TRUE(app);
    AppHandle const handle = app->handle();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<bool> on_main;

    std::thread worker([&, handle] {
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(handle.post([&, handle, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
                on_main.push_back(handle.on_main_thread());
            }));
        handle.exit(7);
    });
    int const code = app->run_return(nullptr);
    worker.join();

    EXPECT_EQ(code, 7);
    ASSERT_EQ(order.size(), 200u);
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(order[i], i);
        EXPECT_EQ(threads[i], std::this_thread::get_id());
        EXPECT_TRUE(on_main[i]);
    }
    EXPECT_FALSE(handle.post([] {}));  // the ended loop takes no more tasks
}

TEST(ExitHolds, TheEndWaitsForEveryHoldGivenAndGivesNoneOnceBegun)
{
    ExitHolds holds;
    auto first = holds.hold();
    auto second = holds.hold();
    ASSERT_TRUE(first && second);
    std::atomic<int> released = 0;
    int released_at_the_end = -1;
    std::thread end([&] {
        holds.close_and_wait();
        released_at_the_end = released;
    });
    while (holds.hold()) std::this_thread::yield();  // until the end has begun
    ++released;
    first.reset();
    ++released;
    second.reset();
    end.join();
    EXPECT_EQ(released_at_the_end, 2);
    EXPECT_FALSE(holds.hold());
}

// A task that holds the exit, as a save being written does; it goes on only once the end
// has begun.
void spawn_holding_task(AppHandle const& app, std::function<void()> body)
{
    auto hold = std::make_shared<std::optional<ExitHold>>(app.hold_exit());
    ASSERT_TRUE(*hold);
    app.runtime().spawn([app, hold, body = std::move(body)] {
        while (app.hold_exit()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        body();
        hold->reset();
    });
}

TEST(Exit, TheCleanUpWaitsForATaskThatHoldsTheExitBeforeTheLoopEnds)
{
    auto backend = std::make_unique<testing::TestBackend>();
    auto record = backend->record();
    auto app = Builder(std::move(backend)).build(context_with_main_window());
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->start(nullptr));
    AppHandle const handle = app->handle();
    std::atomic<int> cleanups_seen = -1;
    std::atomic<bool> finished = false;
    spawn_holding_task(handle, [&] {
        cleanups_seen = record->cleanups;  // written before the end began
        finished = true;
    });
    handle.exit(0);
    EXPECT_TRUE(app->pump());
    EXPECT_TRUE(finished);
    EXPECT_EQ(cleanups_seen, 1) << "the windows are hidden before the wait";
    EXPECT_EQ(app->exit_code(), 0);
}

// Restarts with a task that writes `written` once the restart has begun; the "new copy"
// (a shell) writes to `verdict` whether that file was there when it started.
[[noreturn]] void restart_while_a_task_holds_the_exit(std::filesystem::path const& written,
                                                     std::filesystem::path const& verdict)
{
    velmo::testing::allow_exit();
    auto app = Builder(std::make_unique<testing::TestBackend>()).build(context_with_main_window());
    if (!app || !app->start(nullptr)) std::_Exit(2);
    auto& core = core_of(app->handle());
    core.paths = PathResolver("app.example", "/bin/sh");
    core.arguments = {"-c", R"(if [ -e "$0" ]; then echo after; else echo before; fi > "$1.tmp" && mv "$1.tmp" "$1")",
                      written.native(), verdict.native()};
    // Slow, as a write to a slow disk is: a copy started at once would find nothing.
    spawn_holding_task(app->handle(), [written] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        velmo::testing::write_file(written, "whole");
    });
    app->handle().restart();
}

TEST(Restart, TheNewCopyStartsOnlyOnceATaskThatHoldsTheExitHasFinished)
{
    velmo::testing::TempDir dir;
    auto const written = dir / "written";
    auto const verdict = dir / "verdict";
    EXPECT_EXIT(restart_while_a_task_holds_the_exit(written, verdict), ::testing::ExitedWithCode(0), "");
    // The new copy is not waited for.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!std::filesystem::exists(verdict) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(velmo::testing::read_file(verdict), "after\n");
    EXPECT_EQ(velmo::testing::read_file(written), "whole");
}

Image solid(std::uint32_t size, std::uint8_t shade)
{
    return Image{std::vector<std::uint8_t>(std::size_t{size} * size * 4, shade), size, size};
}

// A host picks the size it draws from the application's whole group, but only when the
// tray shows the application's own icon.
TEST(TrayIcon, OffersTheWholeIconGroupForTheApplicationsOwnIcon)
{
    AppContext context = context_with_main_window();
    context.config.identifier = "app.example";
    context.default_window_icon = solid(2, 9);
    context.window_icons = {solid(1, 9), solid(2, 9), solid(4, 9)};
    auto backend = std::make_unique<testing::TestBackend>();
    auto record = backend->record();
    Builder builder(std::move(backend));
    builder.setup([](AppHandle const& app) -> Result<void> {
        TrayIconBuilder own("own"), other("other"), bare("bare");
        own.icon(solid(2, 9));
        other.icon(solid(2, 7));
        FW_TRY(std::move(own).build(app));
        FW_TRY(std::move(other).build(app));
        FW_TRY(std::move(bare).build(app));
        return {};
    });
    auto app = std::move(builder).build(std::move(context));
    ASSERT_TRUE(app);
    ASSERT_TRUE(app->start(nullptr));

    auto const& group = app->handle().context().window_icons;
    EXPECT_EQ(record->tray("own")->options.icons, group);
    EXPECT_EQ(record->tray("other")->options.icons, std::vector<Image>{solid(2, 7)});
    EXPECT_TRUE(record->tray("bare")->options.icons.empty());

    // The backend names the program and its windows' icons from the same context.
    EXPECT_EQ(record->delegate->app_id(), "app.example");
    auto icons = record->delegate->app_icons();
    EXPECT_EQ(std::vector<Image>(icons.begin(), icons.end()), group);
}

}  // namespace
}  // namespace fw
