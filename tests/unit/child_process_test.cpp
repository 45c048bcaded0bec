#include "framework/plugins/process.h"
#include "framework/posix/child_events.h"
#include "framework/posix/child_process.h"

#include "temp_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <thread>

namespace fw::process {
namespace {

using namespace std::chrono_literals;
using velmo::testing::TempDir;
namespace ev = command_event;


std::vector<CommandEvent> drain(Receiver<CommandEvent>& events)
{
    std::vector<CommandEvent> all;
    while (auto event = events.recv()) all.push_back(std::move(*event));
    return all;
}

std::string text(std::vector<std::uint8_t> const& bytes) { return {bytes.begin(), bytes.end()}; }

std::vector<std::string> stdout_lines(std::vector<CommandEvent> const& events)
{
    std::vector<std::string> lines;
    for (auto const& e : events)
        if (auto const* out = std::get_if<ev::Stdout>(&e)) lines.push_back(text(out->line));
    return lines;
}

ev::Terminated const& last_end(std::vector<CommandEvent> const& events)
{
    static ev::Terminated const none{};
    if (events.empty() || !std::holds_alternative<ev::Terminated>(events.back())) {
        ADD_FAILURE() << "the last event is not the end";
        return none;
    }
    return std::get<ev::Terminated>(events.back());
}

std::filesystem::path script(TempDir const& dir, std::string const& body)
{
    auto const path = dir / "child.sh";
    velmo::testing::write_file(path, "#!/bin/sh\n" + body + "\n");
    ::chmod(path.c_str(), 0755);
    return path;
}

bool process_exists(std::uint32_t pid) { return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH; }

TEST(ChildProcess, EnvironmentIsInheritedWithTheAddedVariablesInOrder)
{
    velmo::testing::ScopedEnv home("HOME", "/original/home");
    auto launched = Command("/usr/bin/env")
                        .env("VELMO_TEST_FIRST", "1")
                        .env("HOME", "/replaced")
                        .env("VELMO_TEST_SECOND", "two words")
                        .spawn();
    ASSERT_TRUE(launched) << launched.error().message;
    auto events = drain(launched->first);
    auto lines = stdout_lines(events);

    std::vector<std::string> expected;
    for (char** e = ::environ; *e; ++e) {
        std::string entry = *e;
        expected.push_back((entry.starts_with("HOME=") ? "HOME=/replaced" : entry) + "\n");
    }
    expected.push_back("VELMO_TEST_FIRST=1\n");
    expected.push_back("VELMO_TEST_SECOND=two words\n");
    EXPECT_EQ(lines, expected);
    EXPECT_EQ(last_end(events).code, 0);
}

TEST(ChildProcess, GetsNoDescriptorBeyondTheThreeStreams)
{
    TempDir dir;
    posix::UniqueFd leaky(::open(dir.path().c_str(), O_RDONLY));  // deliberately not close-on-exec
    ASSERT_GE(::dup2(leaky.get(), 57), 0);
    posix::UniqueFd at57(57);
    // The shell's own glob holds a descriptor of its own while it lists; 57 is ours alone.
    auto launched = Command(script(dir, "for f in /proc/$$/fd/*; do echo \"${f##*/}\"; done")).spawn();
    ASSERT_TRUE(launched) << launched.error().message;
    auto lines = stdout_lines(drain(launched->first));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "1\n"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "57\n"), lines.end());
}

TEST(ChildProcess, StandardInputStaysOpenWithoutDataUntilReleased)
{
    auto launched = Command("/bin/cat").spawn();
    ASSERT_TRUE(launched);
    auto& [events, child] = *launched;
    std::uint32_t const pid = child.pid();
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(events.try_recv()) << "cat saw data or the end of its input";
    EXPECT_TRUE(process_exists(pid));
    { CommandChild released = std::move(child); }  // closes its standard input
    auto all = drain(events);
    EXPECT_EQ(last_end(all).code, 0);
    EXPECT_EQ(last_end(all).signal, std::nullopt);
}

TEST(ChildProcess, KillEndsARunningChildAndReapsIt)
{
    auto launched = Command("/bin/cat").spawn();
    ASSERT_TRUE(launched);
    std::uint32_t const pid = launched->second.pid();
    EXPECT_TRUE(std::move(launched->second).kill());
    EXPECT_FALSE(process_exists(pid));
    auto all = drain(launched->first);
    EXPECT_EQ(last_end(all).code, std::nullopt);
    EXPECT_EQ(last_end(all).signal, SIGKILL);
}

TEST(ChildProcess, KillOfAnEndedChildIsSuccess)
{
    auto launched = Command("/bin/true").spawn();
    ASSERT_TRUE(launched);
    auto all = drain(launched->first);
    EXPECT_EQ(last_end(all).code, 0);
    EXPECT_TRUE(std::move(launched->second).kill());
}

TEST(ChildProcess, KillLeavesTheChildsOwnProcessesRunning)
{
    TempDir dir;
    auto launched = Command(script(dir, "sleep 60 &\necho $!\nexec cat")).spawn();
    ASSERT_TRUE(launched);
    auto first = launched->first.recv();
    ASSERT_TRUE(first && std::holds_alternative<ev::Stdout>(*first));
    pid_t const grandchild = std::stoi(text(std::get<ev::Stdout>(*first).line));
    EXPECT_TRUE(std::move(launched->second).kill());
    EXPECT_EQ(::kill(grandchild, 0), 0) << "the sidecar's own child was ended too";
    ::kill(grandchild, SIGKILL);
    // Its end closes the inherited pipes; only then does the end of the sidecar arrive.
    EXPECT_EQ(last_end(drain(launched->first)).signal, SIGKILL);
}

// Bytes the process has written so far, by its own count.
std::uint64_t bytes_written(std::uint32_t pid)
{
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    for (std::string key; io >> key;) {
        std::uint64_t value = 0;
        io >> value;
        if (key == "wchar:") return value;
    }
    return 0;
}

// Whether the process's main thread sits in a write to its standard output.
bool writing_stdout(std::uint32_t pid)
{
    std::ifstream syscall("/proc/" + std::to_string(pid) + "/syscall");
    std::string number, fd;
    return syscall >> number >> fd && number == std::to_string(SYS_write) && fd == "0x1";
}

// The child's bytes written once it waits in a write to its output that goes nowhere
// (its pipe is full); nothing if it has not come to that well within the deadline. A slow
// start on a busy machine only makes this take longer.
std::optional<std::uint64_t> bytes_when_held(std::uint32_t pid)
{
    auto const deadline = std::chrono::steady_clock::now() + 60s;
    auto last = bytes_written(pid);
    while (std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(100ms);
        auto const now = bytes_written(pid);
        if (now == last && writing_stdout(pid)) return now;
        last = now;
    }
    return std::nullopt;
}

TEST(ChildProcess, AReceiverThatFallsBehindHoldsTheChildBack)
{
    // velmo-server beside this test: it floods 4.8 MB of short lines as fast as it can.
    auto command = Shell(default_open_pattern).sidecar("velmo-server");
    ASSERT_TRUE(command);
    command->env("VELMO_SERVER_NO_ANNOUNCE", "1").env("VELMO_SERVER_FLOOD_LINES", "200000");
    auto launched = std::move(*command).spawn();
    ASSERT_TRUE(launched) << launched.error().message;
    std::uint32_t const pid = launched->second.pid();
    // One pipe's worth, one read buffer and a line or two: nothing piles up in the shell,
    // and while nobody receives, the child makes no progress at all.
    auto const held = bytes_when_held(pid);
    ASSERT_TRUE(held) << "the child never stopped in a write to its output";
    EXPECT_LT(*held, 256u * 1024);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(bytes_written(pid), *held);
    EXPECT_TRUE(std::move(launched->second).kill());
}

TEST(ChildProcess, LaunchFailureGivesTheSystemError)
{
    TempDir dir;
    auto missing = Command(dir / "velmo-server").spawn();
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
    velmo::testing::write_file(dir / "plain", "not a program");
    auto not_executable = Command(dir / "plain").spawn();
    ASSERT_FALSE(not_executable);
    EXPECT_EQ(not_executable.error().message, "Permission denied (os error 13)");
}

TEST(ChildEvents, ReadErrorIsOneErrorAndTheEndStillComesLast)
{
    TempDir dir;
    auto spawned = posix::spawn_piped({script(dir, "echo on stderr >&2\nexit 3"), {}});
    ASSERT_TRUE(spawned);
    posix::UniqueFd unreadable(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    auto [sender, events] = make_channel<CommandEvent>(1);
    ASSERT_TRUE(posix::start_event_threads(spawned->process, std::move(unreadable), std::move(spawned->stderr_read),
                                           std::move(sender)));
    auto all = drain(events);
    ASSERT_EQ(all.size(), 3u);
    int errors = 0;
    for (std::size_t i = 0; i + 1 < all.size(); ++i) {
        if (auto const* error = std::get_if<ev::Error>(&all[i])) {
            EXPECT_EQ(error->message, "Is a directory (os error 21)");
            ++errors;
        } else {
            ASSERT_TRUE(std::holds_alternative<ev::Stderr>(all[i]));
            EXPECT_EQ(text(std::get<ev::Stderr>(all[i]).line), "on stderr\n");
        }
    }
    EXPECT_EQ(errors, 1);
    EXPECT_EQ(last_end(all).code, 3);
}

TEST(ChildProcess, EndsWithTheThreadThatStartedIt)
{
    // As the shell's main thread ending (a crash, SIGKILL) ends the sidecar: the thread
    // here stands in for it. The child would otherwise wait on its open input for ever.
    std::optional<posix::SpawnedChild> spawned;
    std::thread([&] {
        auto started = posix::spawn_piped({"/bin/cat", {}});
        if (started) spawned.emplace(std::move(*started));
    }).join();
    ASSERT_TRUE(spawned);
    auto ended = std::async(std::launch::async, [&] { return spawned->process->wait(); });
    if (ended.wait_for(20s) != std::future_status::ready) {
        ::kill(static_cast<pid_t>(spawned->process->id()), SIGKILL);
        FAIL() << "the child outlived the thread that started it";
    }
    auto status = ended.get();
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
}

struct SidecarPathCase {
    char const* executable;
    char const* program;
};

TEST(SidecarCommand, IsFoundBesideTheExecutableOrAboveDeps)
{
    SidecarPathCase const cases[] = {
        {"/opt/velmo/velmo-desktop", "/opt/velmo/velmo-server"},
        {"/opt/velmo/deps/velmo-desktop", "/opt/velmo/velmo-server"},
        {"/opt/deps/velmo/velmo-desktop", "/opt/deps/velmo/velmo-server"},
        {"/deps/velmo-desktop", "/velmo-server"},
    };
    for (auto const& c : cases) {
        auto command = Shell(default_open_pattern, c.executable).sidecar("velmo-server");
        ASSERT_TRUE(command);
        EXPECT_EQ(command->program(), c.program);
    }
    EXPECT_FALSE(Shell(default_open_pattern, "").sidecar("velmo-server"));
}

}  // namespace
}  // namespace fw::process
