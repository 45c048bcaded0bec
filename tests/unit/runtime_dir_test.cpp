#include "unit_environment.h"

#include "framework/paths.h"
#include "framework/posix/runtime_dir.h"
#include "temp_dir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace velmo {
namespace {

namespace posix = fw::posix;

mode_t mode_of(std::filesystem::path const& path)
{
    struct stat st {};
    ::lstat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(RuntimeDir, FolderIsMadePrivateAndRefusedWhenOthersControlIt)
{
    auto const base = testing::runtime_dir();
    uid_t const me = ::geteuid();

    auto made = posix::ensure_private_dir(base, "fresh", me);
    ASSERT_TRUE(made) << made.error().message;
    EXPECT_EQ(*made, base / "fresh");
    EXPECT_EQ(mode_of(*made), 0700u);
    EXPECT_TRUE(posix::ensure_private_dir(base, "fresh", me)) << "an existing private folder is reused";

    struct Case {
        char const* name;
        mode_t mode;
        char const* refusal;  // nullptr: accepted
    };
    Case const cases[] = {
        {"readable", 0755, nullptr},
        {"group-writable", 0770, "may be written by other users"},
        {"world-writable", 0703, "may be written by other users"},
        {"sticky-world-writable", 01777, "may be written by other users"},
    };
    for (auto const& c : cases) {
        auto const dir = base / c.name;
        ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
        ASSERT_EQ(::chmod(dir.c_str(), c.mode), 0);
        auto checked = posix::ensure_private_dir(base, c.name, me);
        if (!c.refusal) {
            EXPECT_TRUE(checked) << c.name;
        } else {
            ASSERT_FALSE(checked) << c.name;
            EXPECT_NE(checked.error().message.find(c.refusal), std::string::npos) << checked.error().message;
        }
    }

    auto foreign = posix::check_private_dir(base / "fresh", me + 1);
    ASSERT_FALSE(foreign);
    EXPECT_NE(foreign.error().message.find("belongs to another user"), std::string::npos);

    { std::ofstream(base / "file") << "x"; }
    std::filesystem::create_directory_symlink(base / "fresh", base / "link");
    for (char const* name : {"file", "link"}) {
        auto refused = posix::ensure_private_dir(base, name, me);
        ASSERT_FALSE(refused) << name;
        EXPECT_NE(refused.error().message.find("is not a directory"), std::string::npos) << refused.error().message;
    }
}

TEST(RuntimeDir, FolderOwnedByAnotherUserIsRefused)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give a folder away";
    auto const dir = testing::runtime_dir() / "taken";
    ASSERT_EQ(::mkdir(dir.c_str(), 0700), 0);
    ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
    auto refused = posix::ensure_private_dir(testing::runtime_dir(), "taken", ::geteuid());
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().message.find("belongs to another user"), std::string::npos);
}

TEST(RuntimeDir, XdgRuntimeDirWhenAbsoluteElseAPrivateFolderUnderTmp)
{
    ::setenv("XDG_RUNTIME_DIR", "/run/user/4242", 1);
    EXPECT_EQ(posix::runtime_dir("app.velmo.unit-test"), std::filesystem::path("/run/user/4242"));

    for (bool unset : {false, true}) {
        if (unset) ::unsetenv("XDG_RUNTIME_DIR");
        else ::setenv("XDG_RUNTIME_DIR", "relative/dir", 1);
        auto dir = posix::runtime_dir("app.velmo.unit-test");
        ASSERT_TRUE(dir) << dir.error().message;
        EXPECT_EQ(*dir, std::filesystem::path(fmt::format("/tmp/app.velmo.unit-test-{}", ::geteuid())));
        EXPECT_EQ(mode_of(*dir), 0700u);
        std::filesystem::remove(*dir);
    }
}

}  // namespace
}  // namespace velmo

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
