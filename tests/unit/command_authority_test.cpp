#include "context/capability.h"

#include "framework/access/page_origin.h"

#include <gtest/gtest.h>

namespace velmo {
namespace {

CommandAuthority const& authority()
{
    static CommandAuthority const built = build_command_authority(build_permission_manifests()).value();
    return built;
}

fw::PageOrigin origin_of(std::string const& url)
{
    auto parsed = fw::parse_url(url);
    EXPECT_TRUE(parsed) << url;
    return fw::decide_origin(*parsed, fw::default_origin_rules());
}

struct Case {
    char const* key;
    char const* window;
    char const* page;
    bool allowed;
};

TEST(CommandAuthority, DecidesEveryCaseOfTheTable)
{
    Case const cases[] = {
        {"save_export", "main", "http://127.0.0.1:45321/", true},
        {"save_export", "main", "http://127.0.0.1:8080/a/b?c=d#e", true},
        {"pick_directory", "main", "http://localhost:5173/", true},
        {"reveal_in_explorer", "main", "http://127.0.0.1/", true},
        {"plugin:shell|open", "main", "http://127.0.0.1:45321/", true},
        {"plugin:window|internal_toggle_maximize", "main", "http://127.0.0.1:1/", true},
        {"pick_directory", "main", "app://localhost/index.html", true},
        {"plugin:dialog|open", "main", "http://127.0.0.1:45321/", false},
        {"plugin:dialog|message", "main", "app://localhost/index.html", false},
        {"plugin:shell|execute", "main", "http://127.0.0.1:45321/", false},
        {"plugin:shell|kill", "main", "app://localhost/index.html", false},
        {"plugin:shell|spawn", "main", "http://127.0.0.1:45321/", false},
        {"plugin:shell|stdin_write", "main", "http://127.0.0.1:45321/", false},
        {"plugin:window|close", "main", "http://127.0.0.1:45321/", false},
        {"plugin:window|show", "main", "app://localhost/index.html", false},
        {"plugin:app|exit", "main", "http://127.0.0.1:45321/", false},
        {"plugin:webview|create_webview", "main", "http://127.0.0.1:45321/", false},
        {"foo", "main", "http://127.0.0.1:45321/", false},
        {"foo", "main", "app://localhost/index.html", false},
        {"plugin:unknown|x", "main", "http://127.0.0.1:45321/", false},
        {"pick_directory", "main", "https://127.0.0.1/", false},
        {"pick_directory", "main", "http://127.0.0.2:45321/", false},
        {"pick_directory", "main", "http://example.com/", false},
        {"pick_directory", "main", "http://127.0.0.1.example.com/", false},
        {"pick_directory", "main", "http://[::1]:45321/", false},
        {"pick_directory", "main", "file:///tmp/page.html", false},
        {"pick_directory", "main", "app://evil/index.html", false},
        {"Save_export", "main", "http://127.0.0.1:45321/", false},
        {"save_export ", "main", "http://127.0.0.1:45321/", false},
        {"plugin:shell|open|x", "main", "http://127.0.0.1:45321/", false},
        {"plugin:Shell|open", "main", "http://127.0.0.1:45321/", false},
        {"save_export", "other", "http://127.0.0.1:45321/", false},
        {"save_export", "other", "app://localhost/index.html", false},
        {"save_export", "Main", "app://localhost/index.html", false},
    };
    for (auto const& c : cases) {
        auto result = authority().check_call(c.key, c.window, c.window, origin_of(c.page));
        EXPECT_EQ(result.has_value(), c.allowed) << c.key << " in " << c.window << " from " << c.page;
    }
}

TEST(CommandAuthority, LocalPageInMainMayCallAllNinetySixKeys)
{
    for (std::string_view key : granted_command_keys()) {
        auto result = authority().check_call(key, "main", "main", fw::PageOrigin::local());
        ASSERT_TRUE(result) << key;
        ASSERT_EQ(result->size(), 1u);
        EXPECT_EQ(result->front().origin.kind, fw::CallerOrigin::Kind::Local);
    }
}

TEST(CommandAuthority, TableHoldsThreeEntriesPerKey)
{
    auto const& allowed = authority().resolved().allowed_commands;
    ASSERT_EQ(allowed.size(), 96u);
    EXPECT_TRUE(authority().resolved().denied_commands.empty());
    EXPECT_TRUE(authority().has_app_manifest());
    EXPECT_EQ(authority().manifests().size(), 13u);
    for (auto const& [key, entries] : allowed) {
        ASSERT_EQ(entries.size(), 3u) << key;
        EXPECT_EQ(entries[0].origin.kind, fw::CallerOrigin::Kind::Local);
        EXPECT_EQ(entries[1].origin.pattern->text(), "http://127.0.0.1:*");
        EXPECT_EQ(entries[2].origin.pattern->text(), "http://localhost:*");
        for (auto const& e : entries) {
            ASSERT_EQ(e.window_globs.size(), 1u);
            EXPECT_EQ(e.window_globs[0].text(), "main");
            EXPECT_TRUE(e.webview_globs.empty());
            EXPECT_FALSE(e.scope);
        }
    }
    // The entry that admitted a loopback call is the matching pattern's.
    auto via_localhost = authority().check_call("save_export", "main", "main", origin_of("http://localhost:3000/x"));
    ASSERT_TRUE(via_localhost);
    ASSERT_EQ(via_localhost->size(), 1u);
    EXPECT_EQ(via_localhost->front().origin.pattern->text(), "http://localhost:*");
}

TEST(CommandAuthority, PatternOrGlobThatDoesNotParseFailsTheBuild)
{
    std::string_view const keys[] = {"a"};
    std::string_view const bad_pattern[] = {"http://127.0.0.1:*/:id([)"};
    std::string_view const good_pattern[] = {"http://127.0.0.1:*"};
    EXPECT_FALSE(build_allowed_commands(keys, bad_pattern, "main"));
    EXPECT_FALSE(build_allowed_commands(keys, good_pattern, "ma[in"));
    EXPECT_TRUE(build_allowed_commands(keys, good_pattern, "main"));
}

}  // namespace
}  // namespace velmo
