// The message channel on a stand-in host, without an application: what it asks of the
// host, and the answer path once the host has gone.
#include "framework/ipc/channel_host.h"
#include "framework/ipc/invoke.h"
#include "framework/ipc/message_channel.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

constexpr char const* page = "http://127.0.0.1:45321/";

// Admits what it is told to; its handler keeps every call unanswered.
struct FakeHost final : fw::ChannelHost, std::enable_shared_from_this<FakeHost> {
    fw::CallCheck check_call(std::string_view, std::string_view, std::string_view, fw::PageOrigin const&) const override
    {
        if (!admit) return {};
        return {std::vector<fw::ResolvedCommand>{}, false};
    }
    fw::Plugin* find_plugin(std::string_view) override { return nullptr; }
    bool has_invoke_handler() const override { return true; }
    bool run_invoke_handler(fw::Invoke invoke) override
    {
        kept.push_back(invoke.resolver);
        return true;
    }
    bool page_server_is_ours(std::string_view, std::string_view) override
    {
        ++server_queries;
        return true;
    }
    fw::AppHandle app_handle() override { return fw::AppHandle(nullptr); }
    std::weak_ptr<fw::ChannelHost> weak_host() override { return weak_from_this(); }
    bool on_main_thread() const override { return true; }
    bool post_to_main(fw::Task) override { return false; }

    bool admit = true;
    std::vector<fw::InvokeResolver> kept;
    int server_queries = 0;
};

struct ChannelOnHost : ::testing::Test {
    // The scripts the call was answered with so far.
    std::shared_ptr<std::vector<std::string>> send(std::string const& cmd)
    {
        auto answers = std::make_shared<std::vector<std::string>>();
        std::string const body = json{{"callback", 7}, {"error", 8},  {"cmd", cmd},
                                      {"key", channel.invocation_key()}, {"page", page}, {"payload", json::object()}}
                                     .dump();
        channel.receive(*host, fw::PageMessage{"main", "main", page, body},
                        [answers](std::string script) { answers->push_back(std::move(script)); });
        return answers;
    }

    fw::MessageChannel channel{fw::default_origin_rules()};
    std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
};

// The page's server costs a kernel query: asked only where a command is about to run.
TEST_F(ChannelOnHost, AsksForThePagesServerOnlyBeforeACommandRuns)
{
    struct Case {
        std::string cmd;
        bool admit;
        std::string error;  // empty: taken by the handler
        int queries;
    };
    for (auto const& c : {Case{"plugin:nobody|go", true, "Command go not found", 0},
                          Case{"plugin:nobody|go", false, "Command plugin:nobody|go not allowed by ACL", 0},
                          Case{"open_thing", true, "", 1}}) {
        host->admit = c.admit;
        host->server_queries = 0;
        auto const answers = send(c.cmd);
        std::vector<std::string> expected;
        if (!c.error.empty()) expected.push_back(fw::answer_script(8, json(c.error).dump()));
        EXPECT_EQ(*answers, expected) << c.cmd;
        EXPECT_EQ(host->server_queries, c.queries) << c.cmd;
    }
}

TEST_F(ChannelOnHost, AnAnswerAfterTheHostHasGoneGoesNowhere)
{
    auto const answers = send("open_thing");
    ASSERT_EQ(host->kept.size(), 1u);
    fw::InvokeResolver const resolver = host->kept.front();
    host.reset();
    resolver.resolve("late");
    EXPECT_TRUE(answers->empty());
}

}  // namespace
