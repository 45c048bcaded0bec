// Where the shell's own folders are: the XDG rules of the data and cache folders.
#include "framework/base/paths.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <utility>

namespace velmo {
namespace {

// The data and cache folders follow one rule: an absolute XDG variable, else below HOME.
TEST(UserFolders, DataAndCacheFromAbsoluteXdgVariablesElseBelowHome)
{
    struct Case {
        char const* xdg;
        char const* home;
        char const* data;   // with XDG_DATA_HOME = xdg
        char const* cache;  // with XDG_CACHE_HOME = xdg
    } const cases[] = {
        {"/x", "/h", "/x/app.test", "/x/app.test"},
        {"", "/h", "/h/.local/share/app.test", "/h/.cache/app.test"},
        {"relative", "/h", "/h/.local/share/app.test", "/h/.cache/app.test"},
        {"relative", "also/relative", nullptr, nullptr},
    };
    fw::PathResolver const paths("app.test", {});
    for (auto const& c : cases) {
        testing::ScopedEnv home("HOME", c.home);
        testing::ScopedEnv data("XDG_DATA_HOME", c.xdg);
        testing::ScopedEnv cache("XDG_CACHE_HOME", c.xdg);
        auto const got_data = paths.app_data_dir();
        auto const got_cache = paths.app_cache_dir();
        for (auto const& [got, want] : {std::pair{&got_data, c.data}, std::pair{&got_cache, c.cache}}) {
            if (want) {
                ASSERT_TRUE(*got) << c.xdg;
                EXPECT_EQ(got->value(), want);
            } else {
                ASSERT_FALSE(*got) << c.xdg;
                EXPECT_EQ(got->error().message, "unknown path");
            }
        }
    }
}

}  // namespace
}  // namespace velmo
