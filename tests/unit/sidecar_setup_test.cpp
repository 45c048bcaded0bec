/*
 * Drives the shell's setup on a test backend that records every window call, checking how the
 * sidecar process is launched, logged and stopped, and how window main is navigated from the port
 * the sidecar announces. The SidecarSetup fixture points XDG_DATA_HOME at a temporary folder and
 * builds the app with setup_shell_with. It pumps the app loop until a condition on the log file or
 * the recorded window holds, and its TearDown stops each started sidecar. The WebProcessEnd
 * fixtures attach only the reload handler and a PageRecovery whose clock the test moves. They
 * check how a dead web process gets its page reloaded, refused or given up on. Environment
 * variables set per test shape what the sidecar writes.
 */
#include "app/run.h"
#include "app/run_events.h"
#include "context/app_context.h"
#include "context/asset_table.h"
#include "sidecar/navigate.h"
#include "sidecar/setup.h"
#include "sidecar/sidecar_child.h"

#include "stranger.h"
#include "temp_dir.h"

#include "framework/app_core.h"
#include "framework/plugins/process.h"
#include "framework/posix/unique_fd.h"
#include "framework/testing/test_backend.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

namespace velmo {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using testing::read_file;
using testing::ScopedEnv;
using testing::write_file;

// Keeps the built app together with the record its backend shares, so tests can still read window
// state after the backend has been moved into the app.
struct Started {
    fw::App app;
    std::shared_ptr<fw::testing::TestRecord> record;
};

// Splits on newlines. A trailing newline yields no empty last entry and an empty text yields no
// lines, since getline fails at end of stream.
std::vector<std::string> lines_of(std::string const& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The message of a shell line, or the line itself for the sidecar's own output.
std::string message_of(std::string const& line)
{
    // Skips the tag's 9 characters (space, [shell], space), so "t [shell] msg" gives "msg"; lines
    // without the tag pass through unchanged.
    auto const tag = line.find(" [shell] ");
    return tag == std::string::npos ? line : line.substr(tag + 9);
}

// A page of the shell's own that says `why` and loads nothing from anywhere.
void expect_own_page(std::string const& page, std::string_view why)
{
    // A data URL carrying inline HTML, and no "http" anywhere in it; callers pass `why`
    // URL-encoded, as it appears in the page.
    EXPECT_TRUE(page.starts_with("data:text/html;charset=utf-8,"));
    EXPECT_NE(page.find(why), std::string::npos);
    EXPECT_EQ(page.find("http"), std::string::npos);
}

// Signal 0 only probes. A failure other than ESRCH, such as EPERM, still means a process with that
// pid exists, and a zombie also counts until it is reaped.
bool process_exists(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

class SidecarSetup : public ::testing::Test {
protected:
    void TearDown() override
    {
        // Runs even after a failed assertion, so no sidecar child outlives its test.
        for (auto& started : m_started) stop_sidecar(started.app.handle());
    }

    // Lies under m_dir/data because XDG_DATA_HOME points there; the log and the runtime-port file
    // are both inside it.
    std::filesystem::path data_dir() const { return m_dir / "data" / "app.velmo.desktop"; }
    std::filesystem::path log_path() const { return data_dir() / "logs" / "sidecar.log"; }
    std::vector<std::string> log_messages() const
    {
        std::vector<std::string> messages;
        for (auto const& line : lines_of(read_file(log_path()))) messages.push_back(message_of(line));
        return messages;
    }

    // The shell as `run` assembles it, on the test backend.
    Started& start(SetupOptions options = {.port_wait = 300ms})
    {
        // The record is taken before the backend moves into the builder. The lambda copies the
        // options, so port_wait reaches setup_shell_with when start runs the setup hook.
        auto backend = std::make_unique<fw::testing::TestBackend>();
        auto record = backend->record();
        auto builder = make_builder(std::move(backend));
        builder.setup([options](fw::AppHandle const& app) { return setup_shell_with(app, options); });
        auto app = std::move(builder).build(build_app_context(build_asset_table()));
        EXPECT_TRUE(app);
        // m_started is a vector, so the returned reference holds only until the next start()
        // pushes another entry.
        m_started.push_back({std::move(*app), record});
        return m_started.back();
    }

    template<typename Predicate>
    void pump_until(fw::App& app, Predicate done, char const* what)
    {
        // Pumps the loop so tasks posted to the main thread run, sleeping 10 ms between checks. It
        // fails with `what` after 20 s, and the ASSERT returns from this helper only.
        auto const deadline = std::chrono::steady_clock::now() + 20s;
        while (!done()) {
            ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "waiting for " << what;
            app.pump();
            std::this_thread::sleep_for(10ms);
        }
    }

    bool log_has(std::string const& message) const
    {
        // Rereads the whole log on each call, so it sees lines the output task appended between
        // pumps; only whole messages match.
        auto const messages = log_messages();
        return std::find(messages.begin(), messages.end(), message) != messages.end();
    }

    testing::TempDir m_dir;
    // Declared after m_dir so it takes the created folder's path. Members are destroyed in reverse
    // order, so it restores the variable before the folder is removed.
    ScopedEnv m_data_home{"XDG_DATA_HOME", (m_dir / "data").native()};
    // Destroyed first, after TearDown has stopped each sidecar in it.
    std::vector<Started> m_started;
};

TEST_F(SidecarSetup, LaunchesTheSidecarAfterRemovingTheStalePortAndLogsInOrder)
{
    ScopedEnv quiet("VELMO_SERVER_NO_ANNOUNCE", "1");
    std::filesystem::create_directories(data_dir());
    // A leftover port file from an earlier run. start must delete it before the sidecar writes its
    // own, and this is checked right after start returns.
    write_file(data_dir() / "runtime-port", "4242\n");

    auto& shell = start();
    ASSERT_TRUE(shell.app.start(on_run_event));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "runtime-port"));
    auto* slot = shell.app.handle().try_state<SidecarSlot>();
    ASSERT_TRUE(slot && slot->child);
    // The pid ties the shell's launch line and the sidecar's own starting line to this child.
    std::uint32_t const pid = slot->child->pid();
    EXPECT_TRUE(process_exists(pid));

    std::string const started_line = "velmo-server: starting pid=" + std::to_string(pid);
    // The sidecar's own starting line shows that its output is piped into the same log as the
    // shell's lines.
    pump_until(shell.app, [&] { return log_has(started_line); }, "the sidecar's first line");
    auto const messages = log_messages();
    ASSERT_GE(messages.size(), 4u);
    // The shell's lines come first and in this order: the banner, the line with the data
    // directory, then the launch line with the pid.
    EXPECT_EQ(messages[0], "———— 桌面壳启动 ————");
    EXPECT_EQ(messages[1], "桌面壳启动，数据目录 " + data_dir().native());
    EXPECT_EQ(messages[2], "sidecar 已拉起 pid=" + std::to_string(pid));
    // Then the sidecar's own lines; its two streams may interleave either way.
    EXPECT_TRUE(messages[3].starts_with("velmo-server: ")) << messages[3];
    EXPECT_NE(std::find(messages.begin() + 3, messages.end(), started_line), messages.end());
}

TEST_F(SidecarSetup, OutputTaskRunsWhileOtherTasksBlockEveryWorker)
{
    ScopedEnv quiet("VELMO_SERVER_NO_ANNOUNCE", "1");
    auto& shell = start();
    fw::AppHandle const app = shell.app.handle();
    // As many blocked tasks as a user could have dialogs open, and more.
    auto release = std::make_shared<std::promise<void>>();
    std::shared_future<void> released = release->get_future().share();
    // All 32 tasks block on one shared future, holding the runtime's workers. The sidecar's output
    // can reach the log only if its reader does not wait for a free worker.
    for (int i = 0; i < 32; ++i) app.runtime().spawn([released] { released.wait(); });
    ASSERT_TRUE(shell.app.start(on_run_event));
    pump_until(shell.app, [&] { return log_has("velmo-server: diagnostics go to standard error"); },
               "the sidecar's output in the log");
    // Released last, so the blocked tasks can finish before the app is torn down.
    release->set_value();
}

TEST_F(SidecarSetup, NavigatesMainToTheAnnouncedPortThenShowsAndFocusesIt)
{
    // A 20 s wait gives the real sidecar time to announce its port before the shell stops waiting
    // for it.
    auto& shell = start({.port_wait = 20s});
    ASSERT_TRUE(shell.app.start(on_run_event));
    auto window = shell.record->window("main");
    pump_until(shell.app, [&] { return !window->navigations.empty(); }, "the navigation");

    // Reads back the first line of the port file, so the expected URL matches whatever port the
    // sidecar chose.
    std::string const port = lines_of(read_file(data_dir() / "runtime-port")).at(0);
    std::string const url = "http://127.0.0.1:" + port + "/";
    EXPECT_EQ(window->navigations, std::vector<std::string>{url});
    EXPECT_TRUE(window->visible);
    // Shown and focused exactly once, together with the single navigation.
    EXPECT_EQ(window->show_calls, 1);
    EXPECT_EQ(window->focus_calls, 1);
    EXPECT_TRUE(log_has("导航主窗口 " + url));
}

// The fixed port for a test of its own, or nothing when another process holds it.
// The fallback port, bound by this test; tests in other processes bind it too (with
// SO_REUSEADDR a bound socket does not keep another from listening), so one at a time.
struct HeldPort {
    // Holds the flock for as long as the port is held; closing it lets the next process take the
    // port.
    fw::posix::UniqueFd lock;
    // Bound to the fallback port; it listens only when a test calls listen on it.
    fw::posix::UniqueFd socket;
    int get() const { return socket.get(); }
};

std::optional<HeldPort> take_fallback_port()
{
    auto const lock_path = std::filesystem::temp_directory_path() / "velmo-fallback-port.lock";
    // O_CREAT lets the first process make the lock file, and 0600 keeps it to this user.
    HeldPort held{fw::posix::UniqueFd(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600)), {}};
    // LOCK_EX blocks until no other process holds the lock, so tests in different processes take
    // turns. A failed open or lock gives nullopt, and the caller skips.
    if (!held.lock || ::flock(held.lock.get(), LOCK_EX) != 0) return std::nullopt;
    held.socket = fw::posix::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    int const on = 1;
    ::setsockopt(held.socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(fallback_port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A failed bind means another process holds the port, and the lock is released when `held`
    // goes out of scope.
    if (::bind(held.socket.get(), reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) return std::nullopt;
    return held;
}

TEST_F(SidecarSetup, FallsBackToTheFixedPortWhenNothingIsAnnouncedAndShowsWhateverAnswersThere)
{
    auto held = take_fallback_port();
    if (!held) GTEST_SKIP() << "another process holds port " << fallback_port;
    // Where nobody listens the window shows the web view's page for an unreachable address,
    // not the placeholder's "Starting Velmo…".
    for (bool const listening : {false, true}) {
        std::string const name = listening ? "served" : "unserved";
        SCOPED_TRACE(name);
        if (listening) {
            ASSERT_EQ(::listen(held->get(), 8), 0);  // a server of this user there
        }
        // A separate data home per pass, so each pass has its own log and port file.
        ScopedEnv data_home("XDG_DATA_HOME", (m_dir / name).native());
        // The sidecar is made to write a port file that the shell cannot take as a port, so
        // nothing counts as announced.
        ScopedEnv bad_file("VELMO_SERVER_PORT_FILE_CONTENT", "+-{port}\n");
        // After 300 ms without an announced port the shell falls back to the fixed port.
        auto& shell = start({.port_wait = 300ms});
        ASSERT_TRUE(shell.app.start(on_run_event));
        auto window = shell.record->window("main");
        pump_until(shell.app, [&] { return !window->navigations.empty(); }, "the navigation");
        // The same fallback URL in both passes: a port with no listener is navigated to, unlike a
        // port held by another user.
        EXPECT_EQ(window->navigations, std::vector<std::string>{"http://127.0.0.1:45321/"});
        EXPECT_TRUE(window->visible);
        auto const messages = lines_of(read_file(m_dir / name / "app.velmo.desktop" / "logs" / "sidecar.log"));
        // In each pass there is exactly one navigation line and no refusal line.
        EXPECT_EQ(std::ranges::count_if(
                      messages, [](auto const& l) { return message_of(l) == "导航主窗口 http://127.0.0.1:45321/"; }),
                  1);
        EXPECT_FALSE(std::ranges::any_of(messages, [](auto const& l) { return message_of(l).starts_with("拒绝"); }));
    }
}

TEST_F(SidecarSetup, AServerOfAnotherUserKeepsThePlaceholder)
{
    // StrangerServer listens as another user, which needs root; otherwise its port is zero.
    testing::StrangerServer stranger;
    if (!stranger.port()) GTEST_SKIP() << "needs root to listen as another user";
    // The sidecar reports the stranger's port as its own, so the shell finds a listener that this
    // user does not own.
    ScopedEnv content("VELMO_SERVER_PORT_FILE_CONTENT", std::to_string(stranger.port()) + "\n");
    auto& shell = start({.port_wait = 300ms});
    ASSERT_TRUE(shell.app.start(on_run_event));
    auto window = shell.record->window("main");
    pump_until(shell.app, [&] { return window->show_calls > 0; }, "the show");
    EXPECT_TRUE(window->navigations.empty());
    EXPECT_EQ(window->url, "index.html") << "the placeholder stays";
    EXPECT_TRUE(window->visible);
    // Refusals are matched by whole message and navigations by prefix. The refusal line does not
    // start with the navigation prefix, so the two counts stay apart.
    int refusals = 0, navigations = 0;
    for (auto const& message : log_messages()) {
        refusals += message == "拒绝导航主窗口 " + stranger.url() + "：该端口由其他用户（uid 65534）监听";
        navigations += message.starts_with("导航主窗口");
    }
    EXPECT_EQ(refusals, 1);
    EXPECT_EQ(navigations, 0);
}

TEST_F(SidecarSetup, ASidecarThatEndsByItselfTakesItsPageOutOfTheWindow)
{
    // Two passes on separate data homes: the sidecar killed from outside, then stopped by the
    // shell.
    for (bool const by_itself : {true, false}) {
        SCOPED_TRACE(by_itself ? "ends by itself" : "stopped by the shell");
        std::filesystem::path const home = m_dir / (by_itself ? "ends" : "stopped");
        ScopedEnv data_home("XDG_DATA_HOME", home.native());
        auto& shell = start({.port_wait = 20s});
        ASSERT_TRUE(shell.app.start(on_run_event));
        auto window = shell.record->window("main");
        pump_until(shell.app, [&] { return !window->navigations.empty(); }, "the navigation");
        // Remembered so the leave line and the navigations can be checked against the page that
        // was shown.
        std::string const page = window->url;
        auto* slot = shell.app.handle().try_state<SidecarSlot>();
        // SIGTERM sent to the child stands for the sidecar ending by itself; stop_sidecar is the
        // shell's own stop.
        if (by_itself) ::kill(static_cast<pid_t>(slot->child->pid()), SIGTERM);
        else stop_sidecar(shell.app.handle());
        auto const log = home / "app.velmo.desktop" / "logs" / "sidecar.log";
        auto const messages = [&] {
            std::vector<std::string> out;
            for (auto const& line : lines_of(read_file(log))) out.push_back(message_of(line));
            return out;
        };
        // Waits for the single end-of-output line, which is written once the child's streams
        // close.
        pump_until(shell.app, [&] { return std::ranges::count(messages(), "sidecar 输出流已关闭") == 1; }, "the end");
        for (int i = 0; i < 20; ++i) {  // the reaction is a task posted to the main thread
            // About 200 ms of pumping in all, so the reaction posted to the main thread gets its
            // turn before the checks.
            shell.app.pump();
            std::this_thread::sleep_for(10ms);
        }
        std::string const line = "主窗口离开页面 " + page + "：sidecar 已结束，该端口无人监听";
        if (by_itself) {
            // The page is replaced by the shell's own server-gone page, and this counts as a
            // replaced page, not only as a navigation.
            EXPECT_EQ(window->navigations, (std::vector<std::string>{page, server_gone_page()}));
            EXPECT_EQ(window->replaced_pages, 1) << "the page is ended, not only navigated away from";
            EXPECT_EQ(std::ranges::count(messages(), line), 1);
        } else {
            // When the shell stops the sidecar itself, nothing navigates away and no leave line is
            // written.
            EXPECT_EQ(window->navigations, std::vector<std::string>{page}) << "the page goes with the shell";
            EXPECT_EQ(std::ranges::count_if(messages(), [](auto const& m) { return m.starts_with("主窗口离开页面"); }), 0);
        }
    }
}

TEST_F(SidecarSetup, AWebProcessThatDiesHasItsPageLoadedAgainWithALogLine)
{
    auto& shell = start({.port_wait = 20s});
    ASSERT_TRUE(shell.app.start(on_run_event));
    auto window = shell.record->window("main");
    pump_until(shell.app, [&] { return !window->navigations.empty(); }, "the navigation");
    std::string const page = window->url;
    // The end is handled without pumping, since the checks follow at once.
    shell.record->end_web_process("main");
    // The same page is loaded a second time, so navigations holds it twice.
    EXPECT_EQ(window->navigations, (std::vector<std::string>{page, page}));
    EXPECT_EQ(window->url, page) << "the page's address again, for the sidecar's end to find";
    EXPECT_TRUE(log_has("主窗口网页进程已结束（崩溃），重新载入 " + page));
}

// Window `main` on the test backend with the reload handler, before the sidecar's setup.
class WebProcessEndWithoutSetup : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Only the window event handler is attached, with no setup hook, so no sidecar is launched
        // and no PageRecovery is managed.
        auto backend = std::make_unique<fw::testing::TestBackend>();
        m_record = backend->record();
        fw::Builder builder(std::move(backend));
        builder.on_window_event(reload_after_web_process_end);
        auto app = std::move(builder).build(build_app_context(build_asset_table()));
        // An ASSERT here ends SetUp only, which is why the derived fixture checks HasFatalFailure
        // before it uses m_app.
        ASSERT_TRUE(app && app->start(on_run_event));
        m_app.emplace(std::move(*app));
        m_window = m_record->window("main");
    }

    std::shared_ptr<fw::testing::TestRecord> m_record;
    std::optional<fw::App> m_app;
    std::shared_ptr<fw::testing::TestWindowState> m_window;
};

// The same with the setup's page recovery and a clock the test moves.
class WebProcessEnd : public WebProcessEndWithoutSetup {
protected:
    void SetUp() override
    {
        WebProcessEndWithoutSetup::SetUp();
        // The clock lambda returns m_now, so time moves only when a test adds to it.
        if (!HasFatalFailure()) m_app->handle().manage(PageRecovery{m_log, [this] { return m_now; }, {}});
    }

    // The page shown, then its web process ends: the log's line for it ("" for none).
    std::string end_on(std::string const& page, fw::window_event::WebProcessTerminated::Reason reason =
                                                    fw::window_event::WebProcessTerminated::Reason::Crashed)
    {
        // Removed first, so only this end's line, if any, is read back.
        std::filesystem::remove(m_log);
        // Shows the page directly, as the sidecar's navigation would, before the web process ends.
        navigate_main_task({m_app->handle(), page});
        m_record->end_web_process("main", reason);
        auto const lines = lines_of(read_file(m_log));
        // Each end writes at most one line.
        EXPECT_LE(lines.size(), 1u);
        return lines.empty() ? "" : message_of(lines[0]);
    }

    testing::TempDir m_dir;
    std::filesystem::path m_log = m_dir / "sidecar.log";
    // Starts at one hour, and tests only ever add to it.
    std::chrono::steady_clock::time_point m_now{std::chrono::hours(1)};
};

TEST_F(WebProcessEnd, LoadsThePageAgainWhereItsServerIsStillThisUsers)
{
    using Reason = fw::window_event::WebProcessTerminated::Reason;
    testing::OwnServer const own;
    // Opened, then closed, so its URL names a loopback port with no listener.
    testing::OwnServer ended;
    ended.close();
    testing::StrangerServer const stranger;
    struct Case {
        std::string page;
        Reason reason;
        std::string shown;  // what the window loads next
        std::string line;
    };
    // This user's server and the app's own pages are loaded again. A closed port sends the window
    // to the server-gone page instead, and so does another user's port; each case has its own log
    // line.
    std::vector<Case> cases{
        {own.url(), Reason::Crashed, own.url(), "主窗口网页进程已结束（崩溃），重新载入 " + own.url()},
        {own.url(), Reason::ExceededMemoryLimit, own.url(), "主窗口网页进程已结束（超出内存限制），重新载入 " + own.url()},
        {"app://localhost/index.html", Reason::Crashed, "app://localhost/index.html",
         "主窗口网页进程已结束（崩溃），重新载入 app://localhost/index.html"},
        {server_gone_page(), Reason::Crashed, server_gone_page(), "主窗口网页进程已结束（崩溃），重新载入 " + server_gone_page()},
        {ended.url(), Reason::Crashed, server_gone_page(), "主窗口网页进程已结束（崩溃），不再载入 " + ended.url() + "：该端口无人监听"},
    };
    // Another user's port is covered only when running as root.
    if (stranger.port())
        cases.push_back({stranger.url(), Reason::Crashed, server_gone_page(),
                         "主窗口网页进程已结束（崩溃），不再载入 " + stranger.url() + "：该端口由其他用户（uid 65534）监听"});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.page);
        // Spacing the cases 61 s apart keeps each end outside the one-minute window of the ones
        // before, so none reaches the three-ends page.
        m_now += 61s;  // each end on its own
        auto const before = m_window->navigations.size();
        EXPECT_EQ(end_on(c.page, c.reason), c.line);
        EXPECT_EQ(m_window->url, c.shown);
        // Two navigations per case: end_on's own showing of the page, then the one load after the
        // end.
        EXPECT_EQ(m_window->navigations.size(), before + 2) << "one load after the end";
        // An end of the web process loads or redirects but never counts as a replaced page.
        EXPECT_EQ(m_window->replaced_pages, 0);
    }
}

TEST_F(WebProcessEnd, AWebProcessThatEndsThreeTimesInAMinuteGetsAPageThatSaysSo)
{
    testing::OwnServer const own;
    std::string const again = "主窗口网页进程已结束（崩溃），重新载入 " + own.url();
    EXPECT_EQ(end_on(own.url()), again);
    m_now += 30s;
    EXPECT_EQ(end_on(own.url()), again);
    // The third end comes 59 s after the first, still within the minute, so the page that says so
    // is shown instead of a reload.
    m_now += 29s;
    EXPECT_EQ(end_on(own.url()), "主窗口网页进程一分钟内已结束 3 次（崩溃），不再重新载入 " + own.url());
    EXPECT_EQ(m_window->url, web_process_keeps_ending_page());
    // That page's own end within the minute: it stays.
    m_now += 1s;
    // A fourth end, 60 s after the first, while that page is shown; the window keeps it.
    m_record->end_web_process("main");
    EXPECT_EQ(m_window->url, web_process_keeps_ending_page());
    // Only the ends of the last minute count: the first two have left it.
    m_now += 30s;
    EXPECT_EQ(end_on(own.url()), "主窗口网页进程一分钟内已结束 3 次（崩溃），不再重新载入 " + own.url());
    // At 150 s at most the end at 90 s lies within a minute before it, fewer than three, so the
    // page is loaded again.
    m_now += 60s;
    EXPECT_EQ(end_on(own.url()), again);
    EXPECT_EQ(m_window->url, own.url());

    expect_own_page(web_process_keeps_ending_page(), "several%20times%20within%20a%20minute");
}

TEST_F(WebProcessEndWithoutSetup, LeavesTheWindowAsItIs)
{
    // Without a managed PageRecovery the end changes nothing. The URL stays empty because nothing
    // ever loaded a page.
    auto const before = m_window->navigations;
    m_record->end_web_process("main");
    EXPECT_EQ(m_window->navigations, before);
    EXPECT_EQ(m_window->url, "");
}

TEST_F(SidecarSetup, MissingProgramIsLoggedAndEndsTheSetup)
{
    // Without the plug-in's own registration the test can place the executable elsewhere.
    fw::Builder builder(std::make_unique<fw::testing::TestBackend>());
    builder.setup(setup_shell);
    auto app = std::move(builder).build(build_app_context(build_asset_table()));
    ASSERT_TRUE(app);
    // The process shell points at an executable in a folder that does not exist, so the spawn
    // fails with os error 2.
    app->handle().manage(fw::process::Shell(fw::process::default_open_pattern, m_dir / "empty" / "velmo-desktop"));
    auto started = app->start(on_run_event);
    // The spawn failure fails the whole start with the system's error text, after the first two
    // log lines have been written.
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message,
              "Failed to setup app: error encountered during setup hook: No such file or directory (os error 2)");
    EXPECT_EQ(log_messages(), (std::vector<std::string>{"———— 桌面壳启动 ————",
                                                        "桌面壳启动，数据目录 " + data_dir().native(),
                                                        "sidecar 拉起失败：No such file or directory (os error 2)"}));
    // No slot is stored when the launch fails.
    EXPECT_FALSE(app->handle().try_state<SidecarSlot>());
}

TEST_F(SidecarSetup, DataDirectoryOccupiedByAFileGivesTheSystemErrorAndNoLog)
{
    std::filesystem::create_directories(data_dir().parent_path());
    // A regular file where the data directory belongs, so creating the directory fails.
    write_file(data_dir(), "in the way");
    auto& shell = start();
    auto started = shell.app.start(on_run_event);
    ASSERT_FALSE(started);
    // Only the shape of the message is checked, with no particular error text or number.
    EXPECT_THAT(started.error().message, HasSubstr("Failed to setup app: error encountered during setup hook: "));
    EXPECT_THAT(started.error().message, HasSubstr(" (os error "));
    // The file keeps its content, so no log was written into it.
    EXPECT_EQ(read_file(data_dir()), "in the way");
    EXPECT_FALSE(shell.app.handle().try_state<SidecarSlot>());
}

TEST_F(SidecarSetup, ResourceFoldersComeFromBesideTheExecutableElseFromTheFallback)
{
    auto& shell = start();
    fw::AppHandle const app = shell.app.handle();
    std::filesystem::create_directories(m_dir / "bin" / "web" / "dist");
    // Path resolution is repointed at an executable in m_dir/bin, beside which web/dist exists and
    // migrations does not.
    fw::core_of(app).paths = fw::PathResolver("app.velmo.desktop", m_dir / "bin" / "velmo-desktop");
    // Found beside the executable, the relative name is appended as given.
    EXPECT_EQ(resolve_resource_dir(app, "web/dist", "../../../apps/web/dist"), m_dir / "bin" / "web/dist");
    // Missing there, the fallback is joined to VELMO_PACKAGE_DIR with its dot-dot parts left as
    // they are.
    EXPECT_EQ(resolve_resource_dir(app, "migrations", "../../../packages/db/drizzle").native(),
              std::string(VELMO_PACKAGE_DIR) + "/../../../packages/db/drizzle");
}

TEST_F(SidecarSetup, QuitStopsTheSidecarOnceAndExitsWithZero)
{
    ScopedEnv quiet("VELMO_SERVER_NO_ANNOUNCE", "1");
    auto& shell = start();
    ASSERT_TRUE(shell.app.start(on_run_event));
    fw::AppHandle const app = shell.app.handle();
    auto* slot = app.try_state<SidecarSlot>();
    std::uint32_t const pid = slot->child->pid();

    // Run events other than an exit leave the sidecar running.
    for (fw::RunEvent const& other : {fw::RunEvent(fw::run_event::Ready{}), fw::RunEvent(fw::run_event::Resumed{}),
                                      fw::RunEvent(fw::run_event::MainEventsCleared{})})
        on_run_event(app, other);
    EXPECT_TRUE(slot->child);

    app.exit(0);
    EXPECT_TRUE(slot->child) << "the exit request is queued";
    // Handling the queued exit stops the child, clears the slot and sets exit code 0.
    EXPECT_TRUE(shell.app.pump());
    EXPECT_EQ(shell.app.exit_code(), 0);
    EXPECT_FALSE(slot->child);
    // A zombie would still answer kill, so its absence also shows that the child was reaped.
    EXPECT_FALSE(process_exists(pid));
    stop_sidecar(app);  // the slot stays empty

    // The output task runs on and logs the end it was told about.
    auto const deadline = std::chrono::steady_clock::now() + 20s;
    while (!log_has("sidecar 输出流已关闭") && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    auto const messages = log_messages();
    // Killed by signal 9 with no exit code; the end line comes immediately before the
    // closed-stream line.
    auto const end = std::find(messages.begin(), messages.end(), "sidecar 进程结束 code=None signal=Some(9)");
    ASSERT_NE(end, messages.end());
    EXPECT_EQ(*std::next(end), "sidecar 输出流已关闭");
}

TEST_F(SidecarSetup, SidecarThatEndsByItselfIsLoggedAndQuitStillWorks)
{
    // Makes the sidecar exit with code 3 on its own, as the logged end line then shows.
    ScopedEnv early("VELMO_SERVER_EXIT", "3");
    auto& shell = start();
    ASSERT_TRUE(shell.app.start(on_run_event));
    pump_until(shell.app, [&] { return log_has("sidecar 输出流已关闭"); }, "the end of the output");
    EXPECT_TRUE(log_has("sidecar 进程结束 code=Some(3) signal=None"));
    shell.app.handle().exit(0);
    EXPECT_TRUE(shell.app.pump());
    EXPECT_EQ(shell.app.exit_code(), 0);
    // The slot stays stored, and only its child is empty after the quit.
    EXPECT_FALSE(shell.app.handle().try_state<SidecarSlot>()->child);
}

TEST(SidecarStop, WithoutAStoredSidecarDoesNothing)
{
    auto app = fw::Builder(std::make_unique<fw::testing::TestBackend>()).build(build_app_context(build_asset_table()));
    ASSERT_TRUE(app);
    // Built without the setup hook, so there is no slot, and stop_sidecar must not create one.
    stop_sidecar(app->handle());
    EXPECT_FALSE(app->handle().try_state<SidecarSlot>());
}

TEST(NavigateMainTask, NavigatesOnlyAParsedUrlButShowsAndFocusesAlways)
{
    auto backend = std::make_unique<fw::testing::TestBackend>();
    auto record = backend->record();
    auto app = fw::Builder(std::move(backend)).build(build_app_context(build_asset_table()));
    ASSERT_TRUE(app && app->start(on_run_event));
    auto window = record->window("main");

    navigate_main_task({app->handle(), "not a url"});
    EXPECT_TRUE(window->navigations.empty());
    EXPECT_TRUE(window->visible);
    EXPECT_EQ(window->focus_calls, 1);

    navigate_main_task({app->handle(), "http://127.0.0.1:8080/"});
    EXPECT_EQ(window->navigations, std::vector<std::string>{"http://127.0.0.1:8080/"});
    // Each call shows and focuses, whether the URL parsed or not, so both counts reach 2.
    EXPECT_EQ(window->show_calls, 2);
    EXPECT_EQ(window->focus_calls, 2);
}

TEST(LeavePageWithoutServer, LeavesOnlyALoopbackPageThatNoServerOfThisUserServes)
{
    testing::TempDir dir;
    auto backend = std::make_unique<fw::testing::TestBackend>();
    auto record = backend->record();
    auto app = fw::Builder(std::move(backend)).build(build_app_context(build_asset_table()));
    ASSERT_TRUE(app && app->start(on_run_event));
    auto window = record->window("main");
    testing::OwnServer const own;
    testing::OwnServer ended;
    ended.close();
    testing::StrangerServer const stranger;
    struct Case {
        std::string page;
        std::string why;  // empty: the page stays
    };
    // This user's server, the app's own pages and remote https pages stay. Only loopback pages
    // with no listener, or with another user's listener, are left.
    std::vector<Case> cases{
        {own.url(), ""},
        {"app://localhost/index.html", ""},
        {"https://example.com/", ""},
        {ended.url(), "该端口无人监听"},
    };
    if (stranger.port()) cases.push_back({stranger.url(), "该端口由其他用户（uid 65534）监听"});
    for (auto const& c : cases) {
        SCOPED_TRACE(c.page);
        auto const log = dir / "sidecar.log";
        std::filesystem::remove(log);
        navigate_main_task({app->handle(), c.page});
        // Takes the log path directly; a line is written only when the page is left.
        leave_page_without_server(app->handle(), log);
        if (c.why.empty()) {
            EXPECT_EQ(window->url, c.page);
            EXPECT_FALSE(std::filesystem::exists(log));
        } else {
            EXPECT_EQ(window->url, server_gone_page());
            ASSERT_EQ(lines_of(read_file(log)).size(), 1u);
            EXPECT_EQ(message_of(lines_of(read_file(log))[0]), "主窗口离开页面 " + c.page + "：sidecar 已结束，" + c.why);
        }
    }
    // The error page says why, and loads nothing from anywhere.
    expect_own_page(server_gone_page(), "local%20server%20is%20not%20running");
}

TEST(NavigateMainTask, WithoutWindowMainDoesNothing)
{
    auto backend = std::make_unique<fw::testing::TestBackend>();
    auto record = backend->record();
    fw::AppContext context = build_app_context(build_asset_table());
    // No windows configured, so window main never exists and the navigation has nothing to touch.
    context.config.windows.clear();
    auto app = fw::Builder(std::move(backend)).build(std::move(context));
    ASSERT_TRUE(app && app->start(on_run_event));
    navigate_main_task({app->handle(), "http://127.0.0.1:8080/"});
    EXPECT_TRUE(record->windows.empty());
}

}  // namespace
}  // namespace velmo
