// Linked with the empty icon group: the shell must start all the same.
#include "app/run.h"
#include "app/run_events.h"
#include "context/app_context.h"
#include "context/icon.h"
#include "context/icon_group.h"

#include "framework/testing/test_backend.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

TEST(NoIconGroup, ContextHasNoIconAndTheShellStartsSilently)
{
    EXPECT_TRUE(embedded_icon_group().empty());

    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(load_default_window_icon());
    fw::AppContext context = build_app_context(build_asset_table());
    EXPECT_FALSE(context.default_window_icon);
    EXPECT_TRUE(context.window_icons.empty());

    auto backend = std::make_unique<fw::testing::TestBackend>();
    auto record = backend->record();
    auto app = make_builder(std::move(backend)).build(std::move(context));
    ASSERT_TRUE(app);
    EXPECT_TRUE(app->start(on_run_event));
    EXPECT_TRUE(record->window("main"));
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace velmo
