/*
 * Exercises the single-instance plug-in on the test backend. The first copy takes an instance lock
 * and listens on a socket in the data directory. Later copies hand their command line, folder and
 * activation token over that socket and end with code 0 during the build. Copy builds an app whose
 * callback records each delivery with its thread, and pump_until_deliveries runs the main loop
 * until enough arrive. Tests cover stale lock and socket files, release and exit, other runtime or
 * data folders, socket paths longer than an address holds, and the data directory's permissions.
 */
#include "unit_environment.h"

#include "context/app_context.h"
#include "context/asset_table.h"

#include "framework/builder.h"
#include "framework/plugins/single_instance.h"
#include "framework/posix/instance_client.h"
#include "framework/posix/instance_lock.h"
#include "framework/posix/restart.h"
#include "framework/posix/unix_socket.h"
#include "framework/testing/test_backend.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <chrono>
#include <fstream>
#include <future>
#include <thread>

namespace velmo {
namespace {

using namespace std::chrono_literals;
namespace posix = fw::posix;

// Both files sit in the data directory, so copies that share a data directory meet there whatever
// their runtime folder.
std::filesystem::path lock_path() { return testing::data_dir() / "app.velmo.desktop.lock"; }
std::filesystem::path socket_path() { return testing::data_dir() / "app.velmo.desktop.sock"; }

bool is_socket_file(std::filesystem::path const& path)
{
    struct stat st {};
    // lstat, so a symlink to a socket does not count as one.
    return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

// A socket file that nothing listens on any more, as a crashed copy leaves it.
void leave_stale_socket(std::filesystem::path const& path)
{
    // The socket is released when this function returns, leaving the bound file behind with no
    // listener.
    auto fd = posix::stream_socket();
    ASSERT_TRUE(fd);
    auto address = posix::socket_address(path);
    ASSERT_TRUE(address);
    ASSERT_EQ(::bind(fd->get(), address->get(), address->size()), 0);
    ASSERT_EQ(::listen(fd->get(), 1), 0);
}

struct Delivery {
    std::vector<std::string> args;
    std::string cwd;
    std::thread::id thread;
};

// A copy of the application with the single-instance plug-in, on the test backend.
struct Copy {
    std::vector<Delivery> deliveries;  // main thread only
    std::shared_ptr<fw::testing::TestRecord> record;
    std::optional<fw::App> app;

    fw::Result<void> build()
    {
        auto backend = std::make_unique<fw::testing::TestBackend>();
        record = backend->record();
        fw::Builder builder(std::move(backend));
        builder.plugin(fw::single_instance::init(
            [this](fw::AppHandle const&, std::vector<std::string> args, std::string cwd) {
                deliveries.push_back({std::move(args), std::move(cwd), std::this_thread::get_id()});
            }));
        auto built = std::move(builder).build(build_app_context(build_asset_table()));
        if (!built) return std::unexpected(built.error());
        app.emplace(std::move(*built));
        // Starts with an empty run-event handler; a second copy has already ended its process
        // inside the build.
        return app->start({});
    }

    bool pump_until_deliveries(std::size_t n)
    {
        // Pumps for up to 10 s in 2 ms steps and reports whether n deliveries arrived, without
        // failing the test itself.
        auto const deadline = std::chrono::steady_clock::now() + 10s;
        while (deliveries.size() < n && std::chrono::steady_clock::now() < deadline) {
            app->pump();
            std::this_thread::sleep_for(2ms);
        }
        return deliveries.size() >= n;
    }
};

posix::HandOverResult hand_over(posix::HandOver const& message)
{
    // Connects to the socket of the current data directory, waiting at most 10 s.
    return posix::send_hand_over(socket_path(), message, 10s);
}

TEST(SingleInstance, RunningCopyTakesAHandOverOnTheMainThread)
{
    Copy first;
    ASSERT_TRUE(first.build());
    EXPECT_TRUE(is_socket_file(socket_path()));

    // From another thread, as a separate process would.
    auto sent = std::async(std::launch::async, [] {
        return hand_over({{"velmo-desktop", "--flag", "d\xC3\xA9j\xC3\xA0"}, "/some/where", ""});
    });
    EXPECT_EQ(sent.get(), posix::HandOverResult::Delivered);
    ASSERT_TRUE(first.pump_until_deliveries(1));
    EXPECT_EQ(first.deliveries[0].args, (std::vector<std::string>{"velmo-desktop", "--flag", "d\xC3\xA9j\xC3\xA0"}));
    EXPECT_EQ(first.deliveries[0].cwd, "/some/where");
    EXPECT_EQ(first.deliveries[0].thread, std::this_thread::get_id());
    // No token was sent, so window main's token stays empty.
    EXPECT_EQ(first.record->window("main")->activation_token, "");

    // A token reaches window `main` before the callback runs.
    EXPECT_EQ(hand_over({{"velmo-desktop"}, "/", "token-1_TIME42"}), posix::HandOverResult::Delivered);
    ASSERT_TRUE(first.pump_until_deliveries(2));
    EXPECT_EQ(first.record->window("main")->activation_token, "token-1_TIME42");
}

TEST(SingleInstance, SecondCopyHandsOverAndEndsWithCodeZeroDuringTheBuild)
{
    Copy first;
    ASSERT_TRUE(first.build());
    ::setenv("XDG_ACTIVATION_TOKEN", "from-second", 1);
    // The block runs in a child process, which must end with code 0 after handing over.
    EXPECT_EXIT(
        {
            testing::allow_exit();
            Copy second;
            (void)second.build();
        },
        ::testing::ExitedWithCode(0), "");
    ::unsetenv("XDG_ACTIVATION_TOKEN");

    ASSERT_TRUE(first.pump_until_deliveries(1));
    // The child was a copy of this process: same command line and folder.
    EXPECT_EQ(first.deliveries[0].args, fw::command_line());
    EXPECT_EQ(first.deliveries[0].cwd, std::filesystem::current_path().string());
    EXPECT_EQ(first.record->window("main")->activation_token, "from-second");
}

TEST(SingleInstance, LockHeldButNoListenerStartsAnIndependentCopy)
{
    for (bool stale_socket : {false, true}) {
        SCOPED_TRACE(stale_socket ? "stale socket file" : "no socket file");
        std::filesystem::create_directories(testing::data_dir());
        // Holding the lock here makes the copy see a running copy that never answers.
        auto held = posix::InstanceLock::try_acquire(lock_path());
        ASSERT_TRUE(held && *held);
        if (stale_socket) leave_stale_socket(socket_path());

        Copy copy;
        ASSERT_TRUE(copy.build());
        EXPECT_TRUE(copy.record->started);
        EXPECT_EQ(is_socket_file(socket_path()), stale_socket);  // an independent copy does not listen
        // The stale file is removed so the next pass starts clean; the held lock is released at
        // the end of each pass.
        std::filesystem::remove(socket_path());
    }
}

TEST(SingleInstance, LeftoversOfACrashedCopyDoNotStopTheNextOneFromRunning)
{
    // The lock file stays behind unlocked; the socket file stays behind with no listener.
    std::filesystem::create_directories(testing::data_dir());
    { auto crashed = posix::InstanceLock::try_acquire(lock_path()); }
    leave_stale_socket(socket_path());
    ASSERT_TRUE(std::filesystem::exists(lock_path()));

    Copy next;
    ASSERT_TRUE(next.build());
    auto other = posix::InstanceLock::try_acquire(lock_path());
    ASSERT_TRUE(other);
    EXPECT_FALSE(*other) << "the new copy holds the lock";
    EXPECT_EQ(hand_over({{"velmo-desktop"}, "/", ""}), posix::HandOverResult::Delivered);
    EXPECT_TRUE(next.pump_until_deliveries(1));
}

TEST(SingleInstance, ReleaseAndExitGiveUpLockAndSocket)
{
    for (bool by_exit : {false, true}) {
        SCOPED_TRACE(by_exit ? "exit run event" : "release");
        Copy copy;
        ASSERT_TRUE(copy.build());
        if (by_exit) {
            copy.app->handle().exit(0);
            EXPECT_TRUE(copy.app->pump());
        } else {
            fw::single_instance::release(copy.app->handle());
        }
        fw::single_instance::release(copy.app->handle());  // twice is harmless

        EXPECT_FALSE(std::filesystem::exists(socket_path()));
        EXPECT_EQ(hand_over({{"x"}, "/", ""}), posix::HandOverResult::NoRunningCopy);
        auto lock = posix::InstanceLock::try_acquire(lock_path());
        ASSERT_TRUE(lock);
        EXPECT_TRUE(*lock) << "a new copy becomes the running one";
    }
}

TEST(SingleInstance, CopiesOnOneDataDirectoryMeetWhateverTheirRuntimeFolder)
{
    Copy first;
    ASSERT_TRUE(first.build());
    EXPECT_TRUE(is_socket_file(socket_path()));
    // Another runtime folder, none at all, or one that is no folder: the same data
    // directory means the same running copy.
    auto const file = testing::runtime_dir() / "not-a-folder";
    { std::ofstream(file) << "x"; }
    // Each child would exit with 3 if it became a second running copy; code 0 means it handed over
    // to the first.
    for (char const* runtime : {"/run/user/elsewhere", "", file.c_str()}) {
        SCOPED_TRACE(runtime);
        if (*runtime) ::setenv("XDG_RUNTIME_DIR", runtime, 1);
        else ::unsetenv("XDG_RUNTIME_DIR");
        EXPECT_EXIT(
            {
                testing::allow_exit();
                Copy second;
                (void)second.build();
                std::_Exit(3);  // a second running copy
            },
            ::testing::ExitedWithCode(0), "");
    }
    // One delivery for each of the three runtime folders tried.
    EXPECT_TRUE(first.pump_until_deliveries(3));
}

TEST(SingleInstance, CopiesOnDifferentDataDirectoriesBothRun)
{
    Copy first;
    ASSERT_TRUE(first.build());
    auto const first_lock = lock_path();
    ::setenv("XDG_DATA_HOME", (testing::runtime_dir() / "other-data").c_str(), 1);
    Copy second;
    ASSERT_TRUE(second.build());
    EXPECT_TRUE(second.record->started);
    EXPECT_NE(lock_path(), first_lock);
    EXPECT_TRUE(is_socket_file(socket_path()));
}

TEST(SingleInstance, ADataDirectoryDeeperThanASocketAddressHoldsStillHandsOver)
{
    std::string deep = (testing::runtime_dir() / "data").string();
    while (deep.size() < 200) deep += "/a-rather-long-folder-name";
    ::setenv("XDG_DATA_HOME", deep.c_str(), 1);
    ASSERT_GT(socket_path().native().size(), sizeof(sockaddr_un::sun_path));
    Copy first;
    ASSERT_TRUE(first.build());
    EXPECT_TRUE(is_socket_file(socket_path()));
    EXPECT_EQ(hand_over({{"velmo-desktop"}, "/", ""}), posix::HandOverResult::Delivered);
    EXPECT_TRUE(first.pump_until_deliveries(1));
}

TEST(SingleInstance, TheDataDirectoryIsCreatedPrivate)
{
    Copy copy;
    ASSERT_TRUE(copy.build());
    struct stat st {};
    ASSERT_EQ(::stat(testing::data_dir().c_str(), &st), 0);
    // Only the permission bits are compared: read, write and search for the owner, nothing for
    // group or others.
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SingleInstance, WithoutADataDirectoryTheBuildGoesOnForTheSetupToReport)
{
    // A file where the data directory belongs: the setup hook reports the system's error.
    std::filesystem::create_directories(testing::data_dir().parent_path());
    { std::ofstream(testing::data_dir()) << "x"; }
    Copy copy;
    // The build and the start succeed, leaving the error for a setup hook to report; this copy has
    // no setup hook.
    EXPECT_TRUE(copy.build());
    EXPECT_TRUE(copy.record->started);
}

}  // namespace
}  // namespace velmo
