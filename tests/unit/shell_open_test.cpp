// The process plug-in's `open`: the target pattern, and the default handler started
// without a shell.
#include "app/run.h"
#include "context/app_context.h"

#include "framework/app_core.h"
#include "framework/plugins/process.h"
#include "framework/testing/test_backend.h"

#include "unit_environment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

namespace velmo {
namespace {

TEST(ShellOpen, TargetPattern)
{
    fw::process::Shell shell(fw::process::default_open_pattern);
    for (char const* yes : {"https://example.com", "http://x1", "mailto:a@b.c", "tel:123", "https://example.com/a b"})
        EXPECT_TRUE(shell.open_allowed(yes)) << yes;
    for (char const* no : {"/etc/passwd", "file:///etc/passwd", "mailto:", "mailto:x", "https://", "https://.x",
                           "ftp://example.com", "javascript:alert(1)", "", "-e https://x"})
        EXPECT_FALSE(shell.open_allowed(no)) << no;
    // The pattern's own semantics: ASCII word characters, `.` stops at CR and LF, bytes
    // that are not UTF-8 and NUL are ordinary.
    using namespace std::string_literals;
    for (auto const& [target, allowed] : std::vector<std::pair<std::string, bool>>{
             {"https://a\nb", false}, {"https://a\rb", false}, {"https://\xc3\xa9x", false},
             {"https://a\xc3\xa9", true}, {"https://a\xff", true}, {"tel:1\0x"s, true}, {"mailto:a\0"s, true}})
        EXPECT_EQ(shell.open_allowed(target), allowed) << target;
}

TEST(ShellOpen, LongTargetsAreAnsweredNotACrash)
{
    fw::process::Shell shell(fw::process::default_open_pattern);
    for (std::size_t size : {std::size_t{60} * 1024, std::size_t{10} << 20}) {
        std::string link = "https://example.com/";
        link.resize(size, 'a');
        EXPECT_TRUE(shell.open_allowed(link)) << size;
        link[5] = '-';
        EXPECT_FALSE(shell.open_allowed(link)) << size;
        std::string words(size, 'w');
        EXPECT_FALSE(shell.open_allowed(words)) << size;
    }
}

TEST(ShellOpen, APatternThatDoesNotCompileAllowsNothing)
{
    fw::process::Shell shell("^(https://");
    EXPECT_FALSE(shell.open_allowed("https://example.com"));
}

class ShellOpenThroughChannel : public ::testing::Test {
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("velmo-open-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir);
        // A stand-in for the desktop's handler that records its arguments, one a line.
        std::ofstream(dir / "xdg-open") << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \""
                                        << (dir / "args").string() << ".tmp\"\nmv \"" << (dir / "args").string()
                                        << ".tmp\" \"" << (dir / "args").string() << "\"\n";
        std::filesystem::permissions(dir / "xdg-open", std::filesystem::perms::owner_all);
        old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (dir.string() + ":" + old_path).c_str(), 1);

        auto backend = std::make_unique<fw::testing::TestBackend>();
        record = backend->record();
        auto built = make_builder(std::move(backend)).build(build_app_context(build_asset_table()));
        ASSERT_TRUE(built);
        app.emplace(std::move(*built));
        velmo::testing::serve_loopback_pages_as_this_user(app->handle());
        ASSERT_TRUE(app->start({}));
    }
    void TearDown() override
    {
        ::setenv("PATH", old_path.c_str(), 1);
        std::filesystem::remove_all(dir);
    }

    std::vector<std::string> open(std::string const& target)
    {
        std::string const page = "http://127.0.0.1:45321/";
        nlohmann::json body{{"callback", 1}, {"error", 2}, {"cmd", "plugin:shell|open"},
                            {"key", fw::core_of(app->handle()).channel.invocation_key()}, {"page", page},
                            {"payload", {{"path", target}}}};
        std::vector<std::string> scripts;
        record->delegate->page_message(fw::PageMessage{"main", "main", page, body.dump()},
                                       [&scripts](std::string s) { scripts.push_back(std::move(s)); });
        return scripts;
    }

    std::filesystem::path dir;
    std::string old_path;
    std::shared_ptr<fw::testing::TestRecord> record;
    std::optional<fw::App> app;
};

TEST_F(ShellOpenThroughChannel, OpensAMatchingTargetAsOneArgument)
{
    std::string const target = "https://example.com/a b;$(touch x)";
    auto scripts = open(target);
    ASSERT_EQ(scripts.size(), 1u);
    EXPECT_NE(scripts[0].find("answer([1,null])"), std::string::npos) << scripts[0];
    auto const args = dir / "args";
    for (int i = 0; i < 200 && !std::filesystem::exists(args); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    std::ifstream in(args);
    std::string line, all;
    while (std::getline(in, line)) all += line + "|";
    EXPECT_EQ(all, target + "|");
}

TEST_F(ShellOpenThroughChannel, RefusesOtherTargetsAndStartsNothing)
{
    for (char const* target : {"/etc/passwd", "file:///etc/passwd", "mailto:"}) {
        auto scripts = open(target);
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_NE(scripts[0].find("answer([2,\"the target"), std::string::npos) << scripts[0];
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(dir / "args"));
}

}  // namespace
}  // namespace velmo
