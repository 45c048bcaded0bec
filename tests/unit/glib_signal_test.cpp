// The backend's GLib helper owns the callables it hands to GLib: each is freed exactly
// when GLib lets go of it. GIO objects and the default main context, no display.

#include "framework/gtk/signal.h"

#include <gio/gio.h>

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

struct Unref {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using Cancellable = std::unique_ptr<GCancellable, Unref>;

TEST(GlibSignal, HandlerRunsUntilItsInstanceGoesAndIsFreedThen)
{
    auto alive = std::make_shared<int>(0);
    Cancellable instance(g_cancellable_new());
    int calls = 0;
    gulong const id = fw::gtk::connect_signal<void(GCancellable*)>(
        instance.get(), "cancelled", [alive, &calls](GCancellable*) { ++calls; });
    EXPECT_NE(id, 0u);
    EXPECT_EQ(alive.use_count(), 2);
    g_cancellable_cancel(instance.get());
    EXPECT_EQ(calls, 1);
    instance.reset();
    EXPECT_EQ(alive.use_count(), 1);
}

TEST(GlibSignal, DisconnectOrAnUnknownSignalFreesTheHandler)
{
    auto alive = std::make_shared<int>(0);
    Cancellable instance(g_cancellable_new());
    gulong const id =
        fw::gtk::connect_signal<void(GCancellable*)>(instance.get(), "cancelled", [alive](GCancellable*) {});
    g_signal_handler_disconnect(instance.get(), id);
    EXPECT_EQ(alive.use_count(), 1);

    // GLib warns about the name; the callable must not leak.
    gulong const none =
        fw::gtk::connect_signal<void(GCancellable*)>(instance.get(), "no-such-signal", [alive](GCancellable*) {});
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(alive.use_count(), 1);
}

TEST(GlibIdle, RunsOnceFromTheLoopThenIsFreedAlsoWhenAddedFromAWorker)
{
    auto alive = std::make_shared<int>(0);
    int runs = 0;
    fw::gtk::run_when_idle([alive, &runs] { ++runs; });
    std::thread([&] { fw::gtk::run_when_idle([alive, &runs] { ++runs; }); }).join();
    EXPECT_EQ(runs, 0);  // never called directly
    EXPECT_EQ(alive.use_count(), 3);
    for (int i = 0; i < 100 && runs < 2; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(alive.use_count(), 1);
    for (int i = 0; i < 10; ++i) g_main_context_iteration(nullptr, FALSE);
    EXPECT_EQ(runs, 2);
}

}  // namespace
