// Linked with the empty icon group: the shell must start all the same.
#include "app/run.h"
#include "app/run_events.h"
#include "context/app_context.h"
#include "context/icon.h"
#include "context/icon_group.h"

#include "framework/testing/test_backend.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace velmo {
namespace {

// What the shell itself wrote: the stand-in sidecar's own lines, which the shell echoes
// from its threads whenever they come, are left out.
std::string without_sidecar_lines(std::string const& text)
{
    std::string out;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        std::string_view const line(text.data() + start, end - start);
        if (!line.starts_with("velmo-server: ")) out += line;
        start = end;
    }
    return out;
}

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
    EXPECT_EQ(without_sidecar_lines(::testing::internal::GetCapturedStdout()), "");
    EXPECT_EQ(without_sidecar_lines(::testing::internal::GetCapturedStderr()), "");
}

}  // namespace
}  // namespace velmo
