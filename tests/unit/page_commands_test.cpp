// The page's three desktop commands on the test backend: routing, argument errors, the
// answers of each command, and the dialogs that never hold the main thread.
#include "app/run.h"
#include "commands/handle_invoke.h"
#include "context/app_context.h"

#include "framework/app_core.h"
#include "framework/testing/test_backend.h"

#include "temp_dir.h"
#include "unit_environment.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

namespace velmo {
namespace {

using nlohmann::json;
using velmo::testing::TempDir;

constexpr char const* sidecar_page = "http://127.0.0.1:45321/";

struct Answer {
    bool ok;
    json value;
    friend bool operator==(Answer const&, Answer const&) = default;
};

std::ostream& operator<<(std::ostream& out, Answer const& a)
{
    return out << (a.ok ? "ok " : "err ") << a.value.dump();
}

Answer ok(json value) { return {true, std::move(value)}; }
Answer err(std::string text) { return {false, std::move(text)}; }

class PageCommands : public ::testing::Test {
protected:
    void SetUp() override { start(build_app_context(build_asset_table())); }

    void start(fw::AppContext context)
    {
        velmo::testing::use_new_user_dirs();
        auto backend = std::make_unique<fw::testing::TestBackend>();
        record = backend->record();
        auto built = make_builder(std::move(backend)).build(std::move(context));
        ASSERT_TRUE(built);
        app.emplace(std::move(*built));
        velmo::testing::serve_loopback_pages_as_this_user(app->handle());
        ASSERT_TRUE(app->start({}));
    }

    std::string const& key() const { return fw::core_of(app->handle()).channel.invocation_key(); }

    // Sends one call from the sidecar's page in window `main`; its answer lands in `answers`
    // under the call's number.
    int send(std::string const& command, json payload = json::object())
    {
        int const n = next++;
        json message{{"callback", 2 * n}, {"error", 2 * n + 1}, {"cmd", command}, {"key", key()}, {"page", sidecar_page},
                     {"payload", std::move(payload)}};
        send_text(message.dump());
        return n;
    }
    void send_text(std::string const& body)
    {
        record->delegate->page_message(fw::PageMessage{"main", "main", sidecar_page, body},
                                       [this](std::string script) { scripts.push_back(std::move(script)); });
    }

    // Turns the loop until `done` holds; false after a few seconds without it.
    template<typename Pred>
    bool pump_until(Pred done)
    {
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            app->pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    std::optional<Answer> answer_of(int n)
    {
        static std::regex const form(R"(^window\.__velmo\.answer\(\[(\d+),(.*)\]\);$)");
        for (auto const& s : scripts) {
            std::smatch m;
            if (!std::regex_match(s, m, form)) continue;
            int const callback = std::stoi(m[1]);
            if (callback / 2 == n) return Answer{callback % 2 == 0, json::parse(m[2].str())};
        }
        return std::nullopt;
    }
    Answer wait_answer(int n)
    {
        EXPECT_TRUE(pump_until([&] { return answer_of(n).has_value(); })) << "call " << n << " was not answered";
        return answer_of(n).value_or(err("no answer"));
    }
    std::shared_ptr<fw::testing::TestDialog> wait_dialog(std::size_t index)
    {
        EXPECT_TRUE(pump_until([&] { return record->dialog(index) != nullptr; })) << "dialog " << index << " not shown";
        return record->dialog(index);
    }
    std::size_t dialog_count()
    {
        std::lock_guard lock(record->mutex);
        return record->dialogs.size();
    }

    std::shared_ptr<fw::testing::TestRecord> record;
    std::optional<fw::App> app;
    std::vector<std::string> scripts;
    int next = 1;
};

TEST_F(PageCommands, ArgumentsThatCannotBeTakenAreAnsweredWithTheReadersText)
{
    std::string const reveal = "invalid args `path` for command `reveal_in_explorer`: ";
    std::string const name = "invalid args `suggestedName` for command `save_export`: ";
    std::string const bytes = "invalid args `bytes` for command `save_export`: ";
    struct Case {
        std::string command;
        json payload;
        std::string text;
    };
    std::vector<Case> const cases = {
        {"reveal_in_explorer", json::object(), reveal + "command reveal_in_explorer missing required key path"},
        {"reveal_in_explorer", json::array(), reveal + "command reveal_in_explorer missing required key path"},
        {"reveal_in_explorer", 5, reveal + "command reveal_in_explorer missing required key path"},
        {"reveal_in_explorer", {{"Path", "/"}}, reveal + "command reveal_in_explorer missing required key path"},
        {"reveal_in_explorer", {{"path", 5}}, reveal + "invalid type: integer `5`, expected a string"},
        {"reveal_in_explorer", {{"path", -1}}, reveal + "invalid type: integer `-1`, expected a string"},
        {"reveal_in_explorer", {{"path", 1.5}}, reveal + "invalid type: floating point `1.5`, expected a string"},
        {"reveal_in_explorer", {{"path", 2.0}}, reveal + "invalid type: floating point `2.0`, expected a string"},
        {"reveal_in_explorer", {{"path", true}}, reveal + "invalid type: boolean `true`, expected a string"},
        {"reveal_in_explorer", {{"path", nullptr}}, reveal + "invalid type: null, expected a string"},
        {"reveal_in_explorer", {{"path", json::object()}}, reveal + "invalid type: map, expected a string"},
        {"reveal_in_explorer", {{"path", {1, 2}}}, reveal + "invalid type: sequence, expected a string"},
        {"reveal_in_explorer", {{"path", {1, "a"}}}, reveal + "invalid type: sequence, expected a string"},
        // The first key decides, even when the second is missing too.
        {"save_export", json::object(), name + "command save_export missing required key suggestedName"},
        {"save_export", {{"bytes", {1}}}, name + "command save_export missing required key suggestedName"},
        {"save_export", {{"suggestedName", 7}, {"bytes", "x"}}, name + "invalid type: integer `7`, expected a string"},
        {"save_export", {{"suggestedName", "a.csv"}}, bytes + "command save_export missing required key bytes"},
        {"save_export", {{"suggestedName", "a.csv"}, {"bytes", "QUJD"}},
         bytes + "invalid type: string \"QUJD\", expected a sequence"},
        {"save_export", {{"suggestedName", "a.csv"}, {"bytes", "a\"b\\c\n"}},
         bytes + "invalid type: string \"a\\\"b\\\\c\\n\", expected a sequence"},
        {"save_export", {{"suggestedName", "a.csv"}, {"bytes", {{"0", 1}}}}, bytes + "invalid type: map, expected a sequence"},
        {"save_export", {{"suggestedName", "a.csv"}, {"bytes", nullptr}}, bytes + "invalid type: null, expected a sequence"},
        {"save_export", {{"suggestedName", "a.csv"}, {"bytes", {1, 256}}}, bytes + "invalid value: integer `256`, expected u8"},
        {"save_export", {{"suggestedName", "a.csv"}, {"bytes", {-1}}}, bytes + "invalid value: integer `-1`, expected u8"},
        {"save_export", {{"suggestedName", "a.csv"}, {"bytes", {1, "x"}}}, bytes + "invalid type: string \"x\", expected u8"},
        {"save_export", {{"suggestedName", "a.csv"}, {"bytes", {0, 1.5}}},
         bytes + "invalid type: floating point `1.5`, expected u8"},
        {"save_export", {{"suggestedName", "a.csv"}, {"bytes", {true}}}, bytes + "invalid type: boolean `true`, expected u8"},
        {"save_export", {{"suggestedName", "a.csv"}, {"bytes", {1, nullptr}}}, bytes + "invalid type: null, expected u8"},
        {"save_export", {{"suggestedName", "a.csv"}, {"bytes", {{1, 2}}}}, bytes + "invalid type: sequence, expected u8"},
    };
    for (auto const& c : cases) {
        int const n = send(c.command, c.payload);
        EXPECT_EQ(wait_answer(n), err(c.text)) << c.command << " " << c.payload.dump();
    }

    // A raw byte payload in place of JSON arguments.
    for (auto [command, key_name] : {std::pair{"reveal_in_explorer", "path"}, {"save_export", "suggestedName"}}) {
        int const n = next++;
        send_text(json{{"callback", 2 * n}, {"error", 2 * n + 1}, {"cmd", command}, {"key", key()},
                       {"page", sidecar_page}, {"bytes", {1, 2, 3}}}.dump());
        EXPECT_EQ(wait_answer(n), err(fmt::format("invalid args `{}` for command `{}`: command {} expected a value for "
                                                  "key {} but the IPC call used a bytes payload",
                                                  key_name, command, command, key_name)));
    }
    EXPECT_EQ(dialog_count(), 0u) << "no dialog opens for arguments that cannot be taken";
    EXPECT_TRUE(record->shown_items.empty());
}

TEST_F(PageCommands, OnlyTheExactNamesRunACommand)
{
    for (std::string name : {"REVEAL_IN_EXPLORER", "reveal_in_explorer ", "Save_export", "pick_director",
                             "pick_directory_", "save_exports", "", "reveal"}) {
        bool answered = false;
        fw::InvokeResolver resolver(name, 1, 2, [&](bool, json) { answered = true; });
        fw::Invoke call{fw::InvokeMessage{fw::WebviewRef{"main", "main", app->handle()}, name, json::object(), {}},
                        resolver, std::nullopt};
        EXPECT_FALSE(handle_invoke(std::move(call))) << name;
        EXPECT_FALSE(answered) << name;
    }
    app->pump();
    EXPECT_EQ(dialog_count(), 0u);
}

TEST_F(PageCommands, RevealShowsAnExistingFileOrFolderAndRefusesWhatIsNotThere)
{
    TempDir dir;
    velmo::testing::write_file(dir / "report 1.txt", "x");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(dir / "nowhere", dir / "dangling");
    std::filesystem::create_symlink(dir / "folder", dir / "link");

    for (std::string path : {(dir / "report 1.txt").native(), (dir / "folder").native(), (dir / "folder/").native(),
                             (dir / "link").native(), (dir / "folder/../report 1.txt").native()}) {
        EXPECT_EQ(wait_answer(send("reveal_in_explorer", {{"path", path}})), ok(nullptr)) << path;
        EXPECT_EQ(record->shown_items.back(), path) << "passed on unchanged";
    }
    // A relative path is taken from the shell's working directory, and stays relative.
    auto const cwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    EXPECT_EQ(wait_answer(send("reveal_in_explorer", {{"path", "folder"}})), ok(nullptr));
    EXPECT_EQ(record->shown_items.back(), "folder");
    std::filesystem::current_path(cwd);

    std::size_t const shown = record->shown_items.size();
    for (std::string path : {std::string(), (dir / "missing.txt").native(), (dir / "dangling").native(),
                             (dir / "report 1.txt/x").native(), (dir / "report 1.txt").native() + std::string(1, '\0')})
        EXPECT_EQ(wait_answer(send("reveal_in_explorer", {{"path", path}})), err("路径不存在")) << path;
    EXPECT_EQ(record->shown_items.size(), shown) << "nothing is started for a path that is not there";

    // The file manager's start error is the answer.
    record->show_item_error = "program not found";
    EXPECT_EQ(wait_answer(send("reveal_in_explorer", {{"path", dir.path().native()}})), err("program not found"));
}

TEST_F(PageCommands, RevealIsAnsweredBeforeTheHandlerReturns)
{
    int const n = send("reveal_in_explorer", {{"path", "/"}});
    // No loop turn yet: the answer went straight into the page from the main thread.
    EXPECT_EQ(answer_of(n), ok(nullptr));
}

TEST_F(PageCommands, PickDirectoryAsksWithItsTitleOwnedByTheMainWindowAndAnswersTheChoice)
{
    struct Case {
        std::optional<fw::FilePath> chosen;
        Answer answer;
    };
    std::vector<Case> cases;
    cases.push_back({std::nullopt, ok(nullptr)});
    cases.push_back({fw::FilePath::from_path("/home/u/项目 one/"), ok("/home/u/项目 one/")});
    cases.push_back({fw::FilePath::from_path("/home/u/a\\b"), ok("/home/u/a\\b")});
    cases.push_back({fw::FilePath::from_path(std::string("/tmp/bad\xff name")), ok("/tmp/bad\xEF\xBF\xBD name")});
    cases.push_back({fw::FilePath::from_url("file:///tmp/a%20b/%E9%A1%B9"), ok("/tmp/a b/项")});
    cases.push_back({fw::FilePath::from_url("file://localhost/srv"), ok("/srv")});
    cases.push_back({fw::FilePath::from_url("sftp://host/home/u"), err("URL is not a valid path")});
    cases.push_back({fw::FilePath::from_url("file://otherhost/x"), err("URL is not a valid path")});
    cases.push_back({fw::FilePath::from_url("file:///x%00y"), err("URL is not a valid path")});

    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Arguments the page sends are ignored, `app` among them.
        int const n = send("pick_directory", {{"app", 1}, {"title", "x"}});
        auto dialog = wait_dialog(i);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->request.kind, fw::FileDialogRequest::Kind::PickFolder);
        EXPECT_EQ(dialog->request.title, "选择项目目录");
        EXPECT_EQ(dialog->request.file_name, std::nullopt);
        EXPECT_EQ(dialog->request.owner, std::uintptr_t{1}) << "owned by window main";
        EXPECT_FALSE(answer_of(n));
        record->answer_dialog(i, cases[i].chosen);
        EXPECT_EQ(wait_answer(n), cases[i].answer) << i;
    }
}

TEST_F(PageCommands, SaveExportWritesTheExactBytesToTheChosenFile)
{
    TempDir dir;
    std::vector<std::uint8_t> content(70000);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
    int const n = send("save_export", {{"suggestedName", "导出 2026.bin"}, {"bytes", content}});
    auto dialog = wait_dialog(0);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->request.kind, fw::FileDialogRequest::Kind::Save);
    EXPECT_EQ(dialog->request.file_name, "导出 2026.bin");
    EXPECT_EQ(dialog->request.title, std::nullopt);
    EXPECT_EQ(dialog->request.owner, std::uintptr_t{1});

    auto const target = dir / "目录" / "out.bin";
    std::filesystem::create_directory(dir / "目录");
    velmo::testing::write_file(target, std::string(100000, 'o'));  // replaced, not appended to
    record->answer_dialog(0, fw::FilePath::from_path(target));
    EXPECT_EQ(wait_answer(n), ok(target.native()));
    EXPECT_EQ(velmo::testing::read_file(target), std::string(content.begin(), content.end()));
}

TEST_F(PageCommands, SaveExportAnswersCancelsEmptyContentAndWriteErrors)
{
    TempDir dir;
    auto const existing = dir / "keep.txt";
    velmo::testing::write_file(existing, "untouched");
    struct Case {
        json bytes;
        std::optional<fw::FilePath> chosen;
        Answer answer;
    };
    std::vector<Case> cases;
    cases.push_back({json::array({1, 2}), std::nullopt, ok(nullptr)});
    cases.push_back({json::array(), fw::FilePath::from_path(dir / "empty.bin"), ok((dir / "empty.bin").native())});
    cases.push_back({json::array(), fw::FilePath::from_path(existing), ok(existing.native())});
    cases.push_back({json::array({1}), fw::FilePath::from_path(dir / "no" / "such.bin"),
                     err("No such file or directory (os error 2)")});
    cases.push_back({json::array({1}), fw::FilePath::from_path(dir.path()), err("Is a directory (os error 21)")});
    cases.push_back({json::array({1}), fw::FilePath::from_path("/dev/full"), err("No space left on device (os error 28)")});
    cases.push_back({json::array({1}), fw::FilePath::from_url("https://example.com/x"), err("URL is not a valid path")});
    cases.push_back({json::array({65, 66}), fw::FilePath::from_url("file://" + (dir / "u%20rl.txt").native()),
                     ok((dir / "u rl.txt").native())});

    // A cancel leaves an existing file as it was.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        int const n = send("save_export", {{"suggestedName", ""}, {"bytes", cases[i].bytes}});
        auto dialog = wait_dialog(i);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->request.file_name, "") << "an empty name is set as it is";
        record->answer_dialog(i, cases[i].chosen);
        EXPECT_EQ(wait_answer(n), cases[i].answer) << i;
        if (i == 0) {
            EXPECT_EQ(velmo::testing::read_file(existing), "untouched");
        }
    }
    EXPECT_EQ(velmo::testing::read_file(dir / "empty.bin"), "");
    EXPECT_EQ(velmo::testing::read_file(existing), "") << "replaced by the empty content";
    EXPECT_EQ(velmo::testing::read_file(dir / "u rl.txt"), "AB");
}

// The dialog opens on its own folder; a suggested name never picks another. A name that is
// only a folder gives an empty name, which the user then types.
TEST_F(PageCommands, SaveExportGivesTheDialogOnlyTheSuggestedNamesLastComponent)
{
    std::vector<std::pair<std::string, std::string>> const cases = {
        {"a.csv", "a.csv"},           {"../escape.csv", "escape.csv"}, {"dir/sub/x.bin", "x.bin"},
        {"/etc/passwd", "passwd"},    {"./导出 1.csv", "导出 1.csv"},   {"a\\b.csv", "a\\b.csv"},
        {"...", "..."},               {".hidden", ".hidden"},          {"", ""},
        {"/", ""},                    {"..", ""},                      {".", ""},
        {"dir/", ""},                 {"a/..", ""},                    {"../..", ""},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        int const n = send("save_export", {{"suggestedName", cases[i].first}, {"bytes", {1}}});
        auto dialog = wait_dialog(i);
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->request.file_name, cases[i].second) << cases[i].first;
        record->answer_dialog(i, std::nullopt);
        EXPECT_EQ(wait_answer(n), ok(nullptr));
    }
}

TEST_F(PageCommands, TwoOpenDialogsEachAnswerTheirOwnCallWhileTheMainThreadRunsOn)
{
    TempDir dir;
    int const first = send("save_export", {{"suggestedName", "a"}, {"bytes", {1}}});
    ASSERT_TRUE(wait_dialog(0));
    int const second = send("save_export", {{"suggestedName", "b"}, {"bytes", {2, 2}}});
    ASSERT_TRUE(wait_dialog(1));
    int const folder = send("pick_directory");
    ASSERT_TRUE(wait_dialog(2));

    // Both dialogs open: the loop runs tasks and answers other calls.
    bool ran = false;
    app->handle().post([&] { ran = true; });
    EXPECT_TRUE(pump_until([&] { return ran; }));
    EXPECT_EQ(answer_of(send("reveal_in_explorer", {{"path", "/"}})), ok(nullptr));

    record->answer_dialog(2, fw::FilePath::from_path("/srv/data"));
    EXPECT_EQ(wait_answer(folder), ok("/srv/data"));
    record->answer_dialog(1, fw::FilePath::from_path(dir / "b"));
    EXPECT_EQ(wait_answer(second), ok((dir / "b").native()));
    EXPECT_FALSE(answer_of(first));
    record->answer_dialog(0, fw::FilePath::from_path(dir / "a"));
    EXPECT_EQ(wait_answer(first), ok((dir / "a").native()));
    EXPECT_EQ(velmo::testing::read_file(dir / "a"), "\x01");
    EXPECT_EQ(velmo::testing::read_file(dir / "b"), "\x02\x02");
}

// A dialog command that runs when the loop no longer takes tasks: the dialog cannot start,
// and the call is answered rather than left waiting.
TEST_F(PageCommands, DialogsThatCannotStartBecauseTheLoopHasEndedAreAnswered)
{
    app->handle().exit(0);
    ASSERT_TRUE(pump_until([&] { return app->exit_code().has_value(); }));

    for (std::string command : {"pick_directory", "save_export"}) {
        std::promise<Answer> answered;
        fw::InvokeResolver resolver(command, 1, 2, [&](bool is_ok, json value) { answered.set_value({is_ok, value}); });
        fw::Invoke call{fw::InvokeMessage{fw::WebviewRef{"main", "main", app->handle()}, command,
                                          json{{"suggestedName", "a"}, {"bytes", {1}}}, {}},
                        resolver, std::nullopt};
        ASSERT_TRUE(handle_invoke(std::move(call)));
        auto future = answered.get_future();
        ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready) << command;
        EXPECT_EQ(future.get(), err("receiving on a closed channel")) << command;
    }
}

// A save confirmed once the end has begun writes nothing, for the end no longer waits.
TEST_F(PageCommands, ASaveConfirmedOnceTheEndHasBegunWritesNothing)
{
    TempDir dir;
    std::promise<Answer> answered;
    fw::InvokeResolver resolver("save_export", 1, 2, [&](bool is_ok, json value) { answered.set_value({is_ok, value}); });
    fw::Invoke call{fw::InvokeMessage{fw::WebviewRef{"main", "main", app->handle()}, "save_export",
                                      json{{"suggestedName", "a"}, {"bytes", {1}}}, {}},
                    resolver, std::nullopt};
    ASSERT_TRUE(handle_invoke(std::move(call)));
    ASSERT_TRUE(wait_dialog(0));
    app->handle().exit(0);
    ASSERT_TRUE(pump_until([&] { return app->exit_code().has_value(); }));

    record->answer_dialog(0, fw::FilePath::from_path(dir / "late.bin"));
    auto future = answered.get_future();
    ASSERT_EQ(future.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(future.get(), err("the application is ending"));
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

class PageCommandsWithoutMainWindow : public PageCommands {
protected:
    void SetUp() override
    {
        fw::AppContext context = build_app_context(build_asset_table());
        context.config.windows.clear();
        start(std::move(context));
    }
};

TEST_F(PageCommandsWithoutMainWindow, DialogsOpenWithoutAnOwner)
{
    int const n = send("pick_directory");
    auto dialog = wait_dialog(0);
    ASSERT_TRUE(dialog);
    EXPECT_EQ(dialog->request.owner, std::nullopt);
    record->answer_dialog(0, fw::FilePath::from_path("/srv"));
    EXPECT_EQ(wait_answer(n), ok("/srv"));
}

}  // namespace
}  // namespace velmo
