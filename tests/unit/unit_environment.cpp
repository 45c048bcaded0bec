#include "unit_environment.h"

#include "framework/app_core.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unistd.h>

namespace velmo::testing {

namespace {

std::filesystem::path g_runtime_dir;
bool g_in_test = false;

// A copy of the shell that wrongly took itself for a second one ends with code 0, which
// CTest would count as a pass.
void refuse_exit_inside_a_test()
{
    if (!g_in_test) return;
    std::fputs("a test ended the process through exit()\n", stderr);
    std::fflush(stderr);
    std::error_code ec;
    std::filesystem::remove_all(g_runtime_dir, ec);
    std::_Exit(1);
}

class PrivateRuntimeDir final : public ::testing::EmptyTestEventListener {
    void OnTestStart(::testing::TestInfo const&) override
    {
        std::string dir = (std::filesystem::temp_directory_path() / "velmo-unit-XXXXXX").string();
        if (!::mkdtemp(dir.data())) std::abort();
        g_runtime_dir = dir;
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (g_runtime_dir / "data").c_str(), 1);
        g_in_test = true;
    }

    void OnTestEnd(::testing::TestInfo const&) override
    {
        g_in_test = false;
        std::error_code ec;
        std::filesystem::remove_all(g_runtime_dir, ec);
        ::unsetenv("XDG_RUNTIME_DIR");
        ::unsetenv("XDG_DATA_HOME");
    }
};

bool const registered = [] {
    std::atexit(refuse_exit_inside_a_test);
    // The listener list takes ownership.
    ::testing::UnitTest::GetInstance()->listeners().Append(std::make_unique<PrivateRuntimeDir>().release());
    return true;
}();

}  // namespace

std::filesystem::path runtime_dir() { return g_runtime_dir; }

std::filesystem::path data_dir()
{
    char const* home = std::getenv("XDG_DATA_HOME");
    return std::filesystem::path(home ? home : "") / "app.velmo.desktop";
}

void use_new_user_dirs()
{
    static int counter = 0;
    auto dir = g_runtime_dir / std::to_string(++counter);
    std::filesystem::create_directories(dir);
    std::filesystem::permissions(dir, std::filesystem::perms::owner_all);
    ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
}

void allow_exit() { g_in_test = false; }

void serve_loopback_pages_as_this_user(fw::AppHandle const& app)
{
    fw::core_of(app).page_server = [](std::string_view url) {
        auto check = fw::check_loopback_address(url);
        if (check.server != fw::LoopbackServer::NotLoopback) check = {fw::LoopbackServer::ThisUser, 0};
        return check;
    };
}

}  // namespace velmo::testing
