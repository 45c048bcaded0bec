// The message channel's core on the test backend: key and document, origin and authority
// on the head, form, dispatch and the answer path.
#include "app/run.h"
#include "context/app_context.h"

#include "framework/app_core.h"
#include "framework/ipc/message_reader.h"
#include "framework/console.h"
#include "framework/testing/test_backend.h"

#include "stranger.h"
#include "unit_environment.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>
#include <string_view>
#include <thread>

namespace velmo {
namespace {

// The shell's own lines on standard error: the stand-in sidecar's echo may come in between.
std::size_t shell_lines(std::string const& err)
{
    // Counts lines starting with "velmo: ", including a last line without newline. For "velmo:
    // a\nx\nvelmo: b", find gives npos for the tail, so end becomes the size and the count is 2.
    std::size_t lines = 0;
    for (std::size_t at = 0; at < err.size();) {
        std::size_t const end = std::min(err.find('\n', at), err.size());
        if (std::string_view(err).substr(at, end - at).starts_with("velmo: ")) ++lines;
        at = end + 1;
    }
    return lines;
}

using nlohmann::json;

// The page address every send uses by default, both as the page the message claims and as the page
// the web view shows.
constexpr char const* sidecar_page = "http://127.0.0.1:45321/";

// One answer parsed from an answer script: the callback id it went to and the value it carries.
struct Answer {
    std::uint32_t callback;
    json value;
};

class Channel : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Every drop line here is written; the bound itself is tested on its own.
        fw::dropped_message_lines().set_limits({1, {}});
        // make_backend runs before make_builder takes the backend, so record is set before start
        // and the tests use it.
        start(make_builder(make_backend()));
    }
    // Restores the shipped bound so later tests see the dropped-line limits as the app ships them.
    void TearDown() override { fw::dropped_message_lines().set_limits(fw::page_line_limits); }

    std::unique_ptr<fw::testing::TestBackend> make_backend()
    {
        auto backend = std::make_unique<fw::testing::TestBackend>();
        // The backend moves into the builder, so its record is kept here to drive the delegate
        // afterwards.
        record = backend->record();
        return backend;
    }
    void start(fw::Builder builder)
    {
        velmo::testing::use_new_user_dirs();  // each copy here runs as the first one
        // build may fail; ASSERT_TRUE stops here before app is emplaced and used.
        auto built = std::move(builder).build(build_app_context(build_asset_table()));
        ASSERT_TRUE(built);
        app.emplace(std::move(*built));
        velmo::testing::serve_loopback_pages_as_this_user(app->handle());
        // Texts past the limit here are a megabyte, not the shipped 256 MiB.
        fw::MessageChannel& channel = fw::core_of(app->handle()).channel;
        // The shipped size is checked before it is lowered, and set_max_size runs before start so
        // every message in the test meets the smaller limit.
        EXPECT_EQ(channel.max_size(), fw::max_message_size);
        channel.set_max_size(message_limit);
        ASSERT_TRUE(app->start({}));
    }
    static constexpr std::size_t message_limit = 1024 * 1024;
    // The channel's invocation key for this run; the tests below expect it to be 32 characters and
    // to differ between runs.
    std::string const& key() const { return fw::core_of(app->handle()).channel.invocation_key(); }

    static std::string call(std::string const& cmd, std::string const& key, json payload = json::object(),
                            std::string const& page = sidecar_page)
    {
        // Callback 7 receives a success and callback 8 an error, so the id of an answer tells
        // which one the channel chose.
        return json{{"callback", 7}, {"error", 8}, {"cmd", cmd}, {"key", key}, {"page", page}, {"payload", payload}}.dump();
    }

    // Sends one message from window `window` showing `page`; the answers it got at once.
    std::vector<Answer> send(std::string const& body, std::string const& page = sidecar_page,
                             std::string const& window = "main")
    {
        // Answers are collected only while page_message runs; one posted to the main thread
        // arrives later and is not in the result.
        auto answers = std::make_shared<std::vector<std::string>>();
        record->delegate->page_message(fw::PageMessage{window, window, page, body},
                                       [answers](std::string script) { answers->push_back(std::move(script)); });
        return parse(*answers);
    }
    static std::vector<Answer> parse(std::vector<std::string> const& scripts)
    {
        // Every answer must be a call to window.__velmo.answer with the callback id and a JSON
        // value. A script of any other form fails the EXPECT, leaves m empty and is skipped.
        static std::regex const form(R"(^window\.__velmo\.answer\(\[(\d+),(.*)\]\);$)");
        std::vector<Answer> out;
        for (auto const& s : scripts) {
            std::smatch m;
            EXPECT_TRUE(std::regex_match(s, m, form)) << s;
            if (!m.empty()) out.push_back({static_cast<std::uint32_t>(std::stoul(m[1])), json::parse(m[2].str())});
        }
        return out;
    }
    void expect_error(std::vector<Answer> const& answers, std::string const& text)
    {
        // Exactly one answer, to the error callback, holding the given text.
        ASSERT_EQ(answers.size(), 1u) << text;
        EXPECT_EQ(answers[0].callback, 8u);
        EXPECT_EQ(answers[0].value, text);
    }

    std::shared_ptr<fw::testing::TestRecord> record;
    // Held in an optional so start can build and emplace the app after SetUp, and a test can call
    // start again with its own builder.
    std::optional<fw::App> app;
};

TEST_F(Channel, AdmittedRefusedAndNotFound)
{
    // Admitted, and nothing takes it: the command name without the plug-in prefix.
    expect_error(send(call("plugin:app|version", key())), "Command version not found");
    std::string const placeholder = "app://localhost/index.html";
    // The placeholder page of the app's own scheme is admitted for the same command.
    expect_error(send(call("plugin:app|version", key(), {}, placeholder), placeholder), "Command version not found");
    // Commands the grant does not list are refused before any lookup, with their full name.
    expect_error(send(call("plugin:dialog|open", key())), "Command plugin:dialog|open not allowed by ACL");
    expect_error(send(call("plugin:shell|execute", key())), "Command plugin:shell|execute not allowed by ACL");
    expect_error(send(call("foo", key(), {}, "app://localhost/index.html"), "app://localhost/index.html"),
                 "Command foo not allowed by ACL");
    // Another loopback address at the same port is another origin, and is refused.
    std::string const other = "http://127.0.0.2:45321/";
    expect_error(send(call("pick_directory", key(), {}, other), other), "Command pick_directory not allowed by ACL");
    // The same message from window "second" is refused: the grant depends on the window as well as
    // the page.
    expect_error(send(call("plugin:app|version", key()), sidecar_page, "second"),
                 "Command plugin:app|version not allowed by ACL");
}

TEST_F(Channel, AppCommandsReachTheHandlerOnlyWhenAdmitted)
{
    std::vector<std::string> reached;
    fw::Builder builder = make_builder(make_backend());
    // The handler's bool reports whether it took the command; it answers through the resolver even
    // where it then returns false.
    builder.invoke_handler([&reached](fw::Invoke call) -> bool {
        reached.push_back(call.message.command);
        EXPECT_EQ(call.message.webview.window_label, "main");
        // Each admitted call brings the ACL it was admitted under, with one entry here.
        EXPECT_TRUE(call.acl && call.acl->size() == 1u);
        call.resolver.resolve(call.message.command == "save_export" ? json("done") : json());
        return call.message.command != "pick_directory";
    });
    start(std::move(builder));
    auto ok = send(call("save_export", key()));
    ASSERT_EQ(ok.size(), 1u);
    // save_export is answered on the success callback with the handler's value.
    EXPECT_EQ(ok[0].callback, 7u);
    EXPECT_EQ(ok[0].value, "done");
    // Answered by the handler already: the "not found" that follows is not delivered.
    EXPECT_EQ(send(call("pick_directory", key())).size(), 1u);
    // A name only close to a granted one is refused before the handler, as `reached` below shows.
    expect_error(send(call("save_exportx", key())), "Command save_exportx not allowed by ACL");
    EXPECT_EQ(reached, (std::vector<std::string>{"save_export", "pick_directory"}));
}

TEST_F(Channel, AnswerFromAnotherThreadRunsOnTheMainThread)
{
    std::thread worker;
    fw::Builder builder = make_builder(make_backend());
    builder.invoke_handler([&worker](fw::Invoke call) {
        // resolve runs on a worker thread; the answer must be posted to the main thread rather
        // than run there.
        worker = std::thread([resolver = call.resolver] { resolver.resolve("later"); });
        return true;
    });
    start(std::move(builder));
    auto const main = std::this_thread::get_id();
    auto scripts = std::make_shared<std::vector<std::string>>();
    record->delegate->page_message(fw::PageMessage{"main", "main", sidecar_page, call("pick_directory", key())},
                                   [scripts, main](std::string s) {
                                       EXPECT_EQ(std::this_thread::get_id(), main);
                                       scripts->push_back(std::move(s));
                                   });
    worker.join();
    EXPECT_TRUE(scripts->empty());  // posted, not run on the worker
    // After join the answer is queued but not delivered; pump runs the main thread's queue, and
    // the answer callback's EXPECT checks the thread.
    app->pump();
    auto answers = parse(*scripts);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].value, "later");
}

TEST_F(Channel, WrongKeyIsDroppedWithOneLineNamingOnlyTheReceivedKey)
{
    ::testing::internal::CaptureStderr();
    // A wrong key gets no answer at all, not even an error.
    auto answers = send(call("plugin:app|version", "forged-key-123"));
    std::string const err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(answers.empty());
    EXPECT_NE(err.find("forged-key-123"), std::string::npos) << err;
    // The drop line names only the key received; the run's real key never appears on standard
    // error.
    EXPECT_EQ(err.find(key()), std::string::npos) << err;
    EXPECT_EQ(shell_lines(err), 1);

    // A second run draws another key.
    velmo::testing::use_new_user_dirs();
    auto other = make_builder(std::make_unique<fw::testing::TestBackend>()).build(build_app_context(build_asset_table()));
    ASSERT_TRUE(other);
    EXPECT_NE(fw::core_of(other->handle()).channel.invocation_key(), key());
    // The key is 32 characters long.
    EXPECT_EQ(key().size(), 32u);
}

TEST_F(Channel, AMessageWithoutThisRunsKeyIsDroppedUnansweredWhateverItHolds)
{
    // 100,000 nested arrays, past the depth bound, as the answers with the real key at the end of
    // this test show.
    std::string const deep = std::string(100000, '[') + std::string(100000, ']');
    // form puts the key member in raw, so a case can use a non-string key or add a second key
    // member after the payload.
    auto form = [](std::string const& key, std::string const& payload, std::string const& tail = "") {
        return R"({"callback":7,"error":8,"cmd":"save_export","key":)" + key + R"(,"page":")" + sidecar_page +
               R"(","payload":)" + payload + tail + "}";
    };
    struct Case {
        std::string body;
        std::string named;  // in the drop line
    };
    // Each body fails in another way after its key: too deep, truncated, a lone surrogate, a
    // second key member where the later one counts, payload before the key, a page not shown,
    // oversized, a number as key. Whatever else is wrong, the missing key decides first: no
    // answer, one drop line naming what came.
    std::vector<Case> cases = {
        {form(R"("forged-1")", deep), "forged-1"},
        {form(R"("forged-2")", R"({"bytes":[1,2,)"), "forged-2"},
        {form(R"("forged-3")", R"({"path":"\ud800"})"), "forged-3"},
        {form(json(key()).dump(), "{}", R"(,"key":"forged-4")"), "forged-4"},
        {R"({"payload":)" + deep + R"(,"callback":7,"error":8,"cmd":"x","key":"forged-5"})", "forged-5"},
        {call("save_export", "forged-6", {}, "https://evil.example/"), "forged-6"},
        {form(R"("forged-7")", '"' + std::string(message_limit, 'x') + '"'), "forged-7"},
        {form("5", "{}"), "without an invocation key"},
    };
    // Forged answers to whatever calls the page may have pending.
    for (int n = 1; n <= 41; ++n)
        cases.push_back({json{{"callback", n}, {"error", n + 1}, {"cmd", 5}}.dump(), "without an invocation key"});
    for (auto const& c : cases) {
        ::testing::internal::CaptureStderr();
        auto answers = send(c.body);
        std::string const err = ::testing::internal::GetCapturedStderr();
        EXPECT_TRUE(answers.empty()) << c.body.substr(0, 80);
        // Exactly one drop line per message, naming the received key but never the real one.
        EXPECT_EQ(shell_lines(err), 1) << err;
        EXPECT_NE(err.find(c.named), std::string::npos) << err;
        EXPECT_EQ(err.find(key()), std::string::npos) << err;
    }

    // With the key, a message that fails later is answered, wherever its head stands.
    expect_error(send(R"({"callback":7,"error":8,"key":")" + key() + R"(","payload":)" + deep + "}"),
                 "invalid message: nested too deeply");
    // Even with the payload ahead of the head members, a message bearing the key is answered on
    // its error callback.
    expect_error(send(R"({"payload":)" + deep + R"(,"callback":7,"error":8,"cmd":"plugin:app|version","key":")" + key() +
                      R"("})"),
                 "invalid message: nested too deeply");
    expect_error(send(json{{"callback", 7}, {"error", 8}, {"cmd", 5}, {"key", key()}}.dump()),
                 "invalid message: field `cmd` is not a string");
}

TEST_F(Channel, TheOriginAndTheAuthorityDecideOnTheHeadBeforeAnyPayloadIsBuilt)
{
    std::string const deep = std::string(100000, '[') + std::string(100000, ']');
    std::string many = "[{}";  // 300 KB of text, 100,001 objects as a tree
    for (int i = 0; i < 100000; ++i) many += ",{}";
    many += "]";
    struct Payload {
        char const* name;
        std::string text;
        std::string admitted;
    };
    std::vector<Payload> const payloads = {  // and what a granted call with each is answered
        {"many objects", many, "Command version not found"},
        {"nested too deeply", deep, "invalid message: nested too deeply"},
        {"broken", R"({"a":)", "invalid message: parse error"},
        {"too large", '"' + std::string(message_limit, 'x') + '"', "invalid message: larger than 1048576 bytes"},
        {"a member after it", many + R"(,"blobs":5)",
         "invalid message: field `blobs` is not a list of attached byte arrays"},
    };
    // A sender's page, window and command with the refusal expected; an empty answer means the
    // call is granted and the payload decides.
    struct Sender {
        std::string page;
        std::string window;
        std::string command;
        std::string answer;
    };
    std::string const other = "http://127.0.0.2:45321/";
    std::string const remote = "https://evil.example/";
    std::string const placeholder = "app://localhost/index.html";
    std::vector<Sender> const senders = {
        {other, "main", "pick_directory", "Command pick_directory not allowed by ACL"},
        {sidecar_page, "main", "plugin:dialog|open", "Command plugin:dialog|open not allowed by ACL"},
        {placeholder, "main", "foo", "Command foo not allowed by ACL"},
        {sidecar_page, "second", "plugin:app|version", "Command plugin:app|version not allowed by ACL"},
        {remote, "main", "save_export", "Command save_export not allowed by ACL"},
        {"not an address", "main", "save_export", "invalid message: the page address is not a URL"},
        // Granted: the form answers.
        {sidecar_page, "main", "plugin:app|version", ""},
    };
    // Every sender meets every payload, so each refusal must come from the head alone, whatever
    // the payload holds.
    for (auto const& sender : senders) {
        for (auto const& payload : payloads) {
            SCOPED_TRACE(sender.page + " " + sender.window + " " + sender.command + ": " + payload.name);
            std::string const body = R"({"callback":7,"error":8,"cmd":")" + sender.command + R"(","key":")" + key() +
                                     R"(","page":")" + sender.page + R"(","payload":)" + payload.text + "}";
            // trees_begun counts JSON trees started; for a refused call it must not move, so the
            // payload is never built.
            std::uint64_t const trees = fw::detail::trees_begun();
            auto const answers = send(body, sender.page, sender.window);
            if (sender.answer.empty()) {
                ASSERT_EQ(answers.size(), 1u);
                EXPECT_EQ(answers[0].callback, 8u);
                // A granted call's answer starts with the payload's own error; "many objects"
                // parses and reaches the lookup of version, which is not found.
                EXPECT_TRUE(answers[0].value.get<std::string>().starts_with(payload.admitted)) << answers[0].value;
            } else {
                expect_error(answers, sender.answer);
                EXPECT_EQ(fw::detail::trees_begun(), trees) << "no tree for a refused call";
            }
        }
    }
    // The general road's head (members in another order) is decided the same.
    std::uint64_t const trees = fw::detail::trees_begun();
    expect_error(send(R"({"payload":)" + deep + R"(,"cmd":"pick_directory","callback":7,"error":8,"key":")" + key() + "\"}",
                      other),
                 "Command pick_directory not allowed by ACL");
    // Without callbacks to answer: dropped, with one line.
    ::testing::internal::CaptureStderr();
    EXPECT_TRUE(send(R"({"cmd":"pick_directory","key":")" + key() + R"(","payload":)" + many + "}", other).empty());
    std::string const err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "velmo: dropped a page message: Command pick_directory not allowed by ACL\n");
    // Neither of the last two messages began a tree, though both carry large payloads.
    EXPECT_EQ(fw::detail::trees_begun(), trees);
}

TEST_F(Channel, CallFromADocumentNoLongerShownIsDropped)
{
    // The page says it is elsewhere than the web view: a leaving page's late call.
    ::testing::internal::CaptureStderr();
    // The claimed page's origin differs from the one shown, so the call is dropped unanswered
    // rather than refused.
    auto answers = send(call("save_export", key(), {}, "https://evil.example/"));
    EXPECT_NE(::testing::internal::GetCapturedStderr().find("no longer shown"), std::string::npos);
    EXPECT_TRUE(answers.empty());
    // Same origin, another path (a history change): the call goes on.
    expect_error(send(call("plugin:app|version", key(), {}, "http://127.0.0.1:45321/other#x")), "Command version not found");
}

TEST_F(Channel, MessagesNotInTheChannelsFormNeverRunACommand)
{
    ::testing::internal::CaptureStderr();
    // Without readable callbacks: dropped.
    for (std::string const& body : {std::string("not json"), std::string("[1,2]"), std::string("{\"callback\":1}"),
                                   std::string("{\"callback\":-1,\"error\":2}"), std::string(100000, '['),
                                   std::string("{\"callback\":1,\"error\":4294967296}"), std::string()})
        EXPECT_TRUE(send(body).empty()) << body.substr(0, 40);
    (void)::testing::internal::GetCapturedStderr();

    // Adds readable callbacks, so each failure below is answered on the error callback.
    auto with = [this](json message) {
        message["callback"] = 7;
        message["error"] = 8;
        return send(message.dump());
    };
    // A missing cmd is reported the same as one that is not a string.
    expect_error(with({{"key", key()}, {"page", sidecar_page}, {"payload", {}}}), "invalid message: field `cmd` is not a string");
    expect_error(with({{"cmd", 5}, {"key", key()}, {"page", sidecar_page}, {"payload", {}}}),
                 "invalid message: field `cmd` is not a string");
    expect_error(with({{"cmd", "save_export"}, {"key", key()}, {"page", sidecar_page}}), "invalid message: no field `payload`");
    // 256 does not fit a byte, so `bytes` is rejected.
    expect_error(with({{"cmd", "save_export"}, {"key", key()}, {"page", sidecar_page}, {"bytes", {1, 256}}}),
                 "invalid message: field `bytes` is not a byte array");
    // The web view's page here is not a URL at all.
    expect_error(send(call("save_export", key()), "not an address"), "invalid message: the page address is not a URL");

    // Readable callbacks are answered however the rest fails: no page call waits forever.
    std::string const head = R"({"callback":7,"error":8,"cmd":"save_export","key":")" + key() + R"(","page":")" +
                             sidecar_page + R"(","payload":)";
    // 200 levels is past the depth bound, while a byte list cut short is a syntax error.
    for (auto [rest, reason] : {std::pair<std::string, std::string>{std::string(200, '[') + std::string(200, ']') + "}",
                                                                    "nested too deeply"},
                                {R"({"bytes":[1,2,)", "syntax error"}}) {
        // With callbacks 7 and 8 readable at the front, the failure in the rest is still answered.
        auto answers = send(head + rest);
        ASSERT_EQ(answers.size(), 1u) << reason;
        EXPECT_EQ(answers[0].callback, 8u);
        std::string const text = answers[0].value.get<std::string>();
        EXPECT_TRUE(text.starts_with("invalid message: ")) << text;
        EXPECT_NE(text.find(reason), std::string::npos) << text;
    }
    // A lone surrogate, as JSON.stringify writes one, is read as U+FFFD: the call goes on.
    std::string const lone = R"({"callback":7,"error":8,"cmd":"reveal_in_explorer","key":")" + key() +
                             R"(","page":")" + sidecar_page + R"(","payload":{"path":"/\udc00x\ud800"}})";
    // The command ran on the path with replaced characters and answered its own error, which shows
    // the lone surrogates did not stop the call.
    expect_error(send(lone), "路径不存在");

    // Oversized: answered when the callbacks come first, dropped otherwise.
    std::string big = call("plugin:app|version", key(), std::string(message_limit, 'x'));
    // The callbacks come first in call's output, so the oversized message is still answered.
    expect_error(send(big), "invalid message: larger than 1048576 bytes");
    ::testing::internal::CaptureStderr();
    // With only padding, nothing names a callback, so the oversized message is dropped.
    EXPECT_TRUE(send("{\"pad\":\"" + std::string(message_limit, 'x') + "\"}").empty());
    (void)::testing::internal::GetCapturedStderr();

    // The channel still works.
    expect_error(send(call("plugin:app|version", key())), "Command version not found");
}

TEST_F(Channel, ADroppedMessageIsOneLineThatEchoesNothingOfThePage)
{
    ::testing::internal::CaptureStderr();
    // The body holds a newline followed by text shaped like a drop line; the one line written must
    // carry none of it.
    EXPECT_TRUE(send("{\"x\":\"\nvelmo: dropped a page message: forged\n\" oops}").empty());
    std::string const err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(shell_lines(err), 1) << err;
    EXPECT_EQ(err.find("forged"), std::string::npos) << err;
}

TEST_F(Channel, AFloodOfDropsIsBounded)
{
    // With a bound of 10 lines in an hour, 5000 drops must write exactly 10 lines.
    fw::dropped_message_lines().set_limits({10, std::chrono::hours(1)});
    ::testing::internal::CaptureStderr();
    for (int i = 0; i < 5000; ++i) EXPECT_TRUE(send(R"({"callback":1,"error":2,"cmd":"x"})").empty());
    std::string const err = ::testing::internal::GetCapturedStderr();
    std::string const line = "velmo: dropped a page message: a call of `x` without an invocation key\n";
    std::size_t lines = 0;
    // Counts whole copies of the drop line, stepping past each match.
    for (std::size_t at = err.find(line); at != std::string::npos; at = err.find(line, at + 1)) ++lines;
    EXPECT_EQ(lines, 10u) << err;
}

TEST_F(Channel, PageScriptCarriesTheKeyAndThePost)
{
    // channel_script takes the post function and the bulk URL as raw text and embeds them beside
    // the quoted key.
    std::string const script = record->delegate->channel_script("POST_FN", "bulk://here");
    EXPECT_NE(script.find("'" + key() + "'"), std::string::npos);
    EXPECT_NE(script.find("const send = POST_FN;"), std::string::npos);
    EXPECT_NE(script.find("const bulkUrl = 'bulk://here';"), std::string::npos);
    auto scripts = record->delegate->page_scripts();
    ASSERT_EQ(scripts.size(), 2u);  // the process plug-in's links, the dialog plug-in's alert and confirm
    EXPECT_NE(scripts[0].find("plugin:shell|open"), std::string::npos);
    EXPECT_NE(scripts[1].find("plugin:dialog|message"), std::string::npos);
}

// Takes every command addressed to it, as the process plug-in takes `open`.
class TakingPlugin final : public fw::Plugin {
public:
    // Keeps a reference, so the vector must outlive the plug-in; here it is the fixture's member.
    explicit TakingPlugin(std::vector<std::string>& reached) : m_reached(reached) {}
    // Named "shell", so commands "plugin:shell|..." reach on_command with the part after the bar.
    std::string_view name() const override { return "shell"; }
    fw::Result<void> initialize(fw::AppHandle const&, json const&) override { return {}; }
    bool on_command(std::string_view command, fw::Invoke& call) override
    {
        m_reached.push_back("plugin:shell|" + std::string(command));
        // Answering null and returning true marks the command handled, so no "not found" follows.
        call.resolver.resolve(nullptr);
        return true;
    }

private:
    std::vector<std::string>& m_reached;
};

class ChannelGrant : public Channel {
protected:
    void SetUp() override
    {
        // A bare Builder, without make_builder, so only this plug-in and handler take commands.
        fw::Builder builder(make_backend());
        builder.plugin(std::make_unique<TakingPlugin>(reached)).invoke_handler([this](fw::Invoke call) {
            reached.push_back(call.message.command);
            call.resolver.resolve(nullptr);
            return true;
        });
        start(std::move(builder));
    }
    // Which of the two admitted calls, one to a plug-in and one to the handler, ran;
    // each that did not was refused as the authority refuses.
    std::vector<std::string> run_both(std::string const& page)
    {
        reached.clear();
        // One command for a plug-in and one for the handler, both granted to the main window.
        for (std::string const command : {"plugin:shell|open", "reveal_in_explorer"}) {
            auto const answers = send(call(command, key(), {}, page), page);
            // A command that reached neither must have got the ACL refusal.
            if (std::find(reached.begin(), reached.end(), command) == reached.end())
                expect_error(answers, "Command " + command + " not allowed by ACL");
        }
        return reached;
    }
    std::vector<std::string> reached;
};

// What run_both returns when both calls ran.
std::vector<std::string> const both{"plugin:shell|open", "reveal_in_explorer"};

TEST_F(ChannelGrant, AnAdmittedCallRunsOnlyWhileThisUsersServerListensOnThePagesPort)
{
    std::vector<std::string> asked;
    fw::LoopbackCheck server{fw::LoopbackServer::ThisUser, 0};
    // page_server becomes a stub that records each URL asked and returns whatever `server` holds
    // at the time.
    fw::core_of(app->handle()).page_server = [&](std::string_view url) {
        asked.emplace_back(url);
        return server;
    };
    struct Case {
        char const* name;
        fw::LoopbackCheck server;
        std::vector<std::string> ran;
        int asked;
    };
    // With ThisUser, both calls run and page_server is asked twice. With Nobody, both are refused
    // yet still asked, so the grant returns once this user listens again. With OtherUser, the
    // first call is refused after one question and the second without one. From then on, the
    // document is refused unasked even with ThisUser.
    Case const cases[] = {
        {"this user's", {fw::LoopbackServer::ThisUser, 0}, both, 2},
        {"nobody listens any more", {fw::LoopbackServer::Nobody, 0}, {}, 2},
        {"this user's again", {fw::LoopbackServer::ThisUser, 0}, both, 2},
        {"another user's took the port", {fw::LoopbackServer::OtherUser, 65534}, {}, 1},
        // The document may hold that user's code: refused, and not asked again.
        {"this user's once more", {fw::LoopbackServer::ThisUser, 0}, {}, 0},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        server = c.server;
        asked.clear();
        EXPECT_EQ(run_both(sidecar_page), c.ran);
        // Asked at each call, with the web view's own address.
        EXPECT_EQ(asked, std::vector<std::string>(c.asked, sidecar_page));
    }
    // A new document starts afresh.
    record->delegate->page_committed("main", sidecar_page);
    EXPECT_EQ(run_both(sidecar_page), both);
    // Nothing would run: not asked.
    asked.clear();
    server = {fw::LoopbackServer::OtherUser, 65534};
    // Calls that would not run anyway, not found or not granted, are answered without asking
    // page_server.
    expect_error(send(call("plugin:app|version", key())), "Command version not found");
    expect_error(send(call("plugin:dialog|open", key())), "Command plugin:dialog|open not allowed by ACL");
    EXPECT_TRUE(asked.empty());
}

// Another user's server seen on the page's port, at the commit or at a load from that
// port, takes the document's grant for good: whatever it served may be in the page.
TEST_F(ChannelGrant, ADocumentThatSawAnotherUsersServerOnItsPortKeepsNoGrant)
{
    std::string const page = "http://localhost:45321/";
    std::vector<std::string> asked;
    std::string stranger;  // the address another user's server answers, if any
    fw::core_of(app->handle()).page_server = [&](std::string_view url) -> fw::LoopbackCheck {
        asked.emplace_back(url);
        // Non-loopback addresses get an empty check; another user is reported only for URLs
        // starting with `stranger`.
        if (!fw::loopback_port(url)) return {};
        if (!stranger.empty() && url.starts_with(stranger)) return {fw::LoopbackServer::OtherUser, 65534};
        return {fw::LoopbackServer::ThisUser, 0};
    };
    // load reports which URLs page_load_started asked page_server about.
    auto load = [&](std::string const& resource) {
        asked.clear();
        record->delegate->page_load_started("main", page, resource);
        return asked;
    };
    using Asked = std::vector<std::string>;

    record->delegate->page_committed("main", page);
    EXPECT_EQ(run_both(page), both);
    // Loads from elsewhere cost no question, whoever serves them.
    stranger = "http://127.0.0.1:8080/";
    // Loads from other ports, other hosts, data URLs and an empty address are not asked about,
    // even while `stranger` matches one of them.
    for (std::string const elsewhere : {"http://127.0.0.1:8080/x.js", "https://example.com/x.js", "data:,x", ""})
        EXPECT_EQ(load(elsewhere), Asked{}) << elsewhere;
    // A load from the page's port is asked about, though it comes from another loopback address.
    EXPECT_EQ(load("http://127.0.0.1:45321/x.js"), Asked{"http://127.0.0.1:45321/x.js"}) << "the page's port";
    EXPECT_EQ(run_both(page), both);

    // A chunk from the page's own port while another user listens there, then that server ends.
    stranger = "http://localhost:45321/";
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(load(page + "chunk.js?n=3"), Asked{page + "chunk.js?n=3"});
    std::string const err = ::testing::internal::GetCapturedStderr();
    // The loss is logged once, naming the web view, the load and the other uid.
    EXPECT_NE(err.find("velmo: the page in web view main keeps no grant: http://localhost:45321/chunk.js?n=3 "
                       "is served by user 65534\n"),
              std::string::npos)
        << err;
    stranger.clear();
    EXPECT_TRUE(run_both(page).empty());
    // Nothing is asked once the grant is lost.
    EXPECT_EQ(load(page + "chunk.js?n=4"), Asked{}) << "lost for good: nothing more to ask";
    EXPECT_TRUE(run_both(page).empty());
    // Another path in the same document stays refused.
    EXPECT_EQ(run_both("http://localhost:45321/other/path"), std::vector<std::string>{}) << "the same document";

    // The next document starts afresh, unless another user serves it already.
    record->delegate->page_committed("main", page);
    EXPECT_EQ(run_both(page), both);
    // Committing while another user serves the page leaves the new document without a grant, even
    // after that server ends.
    stranger = page;
    record->delegate->page_committed("main", page);
    stranger.clear();
    EXPECT_TRUE(run_both(page).empty());
    record->delegate->page_committed("main", page);
    EXPECT_EQ(run_both(page), both);
}

TEST_F(ChannelGrant, TheLiveCheckGrantsOnlyAServerOfThisUser)
{
    // The live check replaces the stub, so the grant follows the actual sockets.
    fw::core_of(app->handle()).page_server = fw::check_loopback_address;
    testing::OwnServer own;
    ASSERT_NE(own.port(), 0);
    EXPECT_EQ(run_both(own.url()), both);
    own.close();
    // After close nobody listens, so both calls are refused.
    EXPECT_TRUE(run_both(own.url()).empty()) << "the server has ended";
    testing::StrangerServer const stranger;
    if (stranger.port()) {
        EXPECT_TRUE(run_both(stranger.url()).empty()) << "another user's server";
    }
}

// The page's server on 127.0.0.1 only, another user's on ::1 for one of its loads: once
// that server has gone, only this user's listens, and the document still keeps no grant.
TEST_F(ChannelGrant, AnotherUsersServerOnTheOtherAddressOfTheNameTakesTheGrantForGood)
{
    fw::core_of(app->handle()).page_server = fw::check_loopback_address;
    testing::OwnServer const own;
    ASSERT_NE(own.port(), 0);
    std::string const page = "http://localhost:" + std::to_string(own.port()) + "/";
    record->delegate->page_committed("main", page);
    EXPECT_EQ(run_both(page), both);
    // Another user's server joins on ::1 at the page's port after the grant was given.
    testing::StrangerServer stranger(own.port(), /*v6=*/true);
    if (!stranger.port()) GTEST_SKIP() << "needs root and ::1 to listen as another user beside this one";
    ::testing::internal::CaptureStderr();
    // The load from the page's port is checked, the other user's server on ::1 is seen and the
    // grant is taken; the log line it writes is discarded.
    record->delegate->page_load_started("main", page, page + "chunk.js");
    (void)::testing::internal::GetCapturedStderr();
    stranger.close();
    // After the close, the live check sees only this user, yet the document stays refused.
    ASSERT_EQ(fw::check_loopback_address(page).server, fw::LoopbackServer::ThisUser);
    EXPECT_TRUE(run_both(page).empty());
    // A new commit grants both calls again.
    record->delegate->page_committed("main", page);
    EXPECT_EQ(run_both(page), both);
}

// The bytes road asks this of a request's header before it opens the body.
TEST_F(Channel, OnlyTheRunsOwnKeyIsTheInvocationKey)
{
    std::string const own = key();
    EXPECT_TRUE(record->delegate->is_invocation_key(own));
    std::string flipped = own;
    // flipped differs from the key only in its last character, which becomes '1' if it was '0' and
    // '0' otherwise.
    flipped.back() = flipped.back() == '0' ? '1' : '0';
    // An empty string, one a character short, one a character too long, one with a changed
    // character and an unrelated one all fail: only the exact key passes.
    for (std::string const& other : {std::string(), own.substr(0, own.size() - 1), own + "0", flipped,
                                     std::string("forged0000")})
        EXPECT_FALSE(record->delegate->is_invocation_key(other)) << other;
}

}  // namespace
}  // namespace velmo
