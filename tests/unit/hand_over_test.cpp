#include "unit_environment.h"

#include "framework/posix/hand_over.h"
#include "framework/posix/instance_client.h"
#include "framework/posix/instance_listener.h"
#include "framework/posix/unix_socket.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>

namespace velmo {
namespace {

using namespace std::chrono_literals;
namespace posix = fw::posix;

TEST(HandOverMessage, RoundTripsAndTakesOnlyTheExpectedShape)
{
    posix::HandOver const message{{"/usr/bin/velmo-desktop", "--a", ""}, "/home/u/\xE7\x9B\xAE\xE5\xBD\x95", "tok"};
    EXPECT_EQ(posix::decode_hand_over(posix::encode_hand_over(message)), message);
    // Bytes that are not UTF-8 travel as U+FFFD instead of breaking the message.
    auto lossy = posix::decode_hand_over(posix::encode_hand_over({{"a\xFFz"}, "/", ""}));
    ASSERT_TRUE(lossy);
    EXPECT_EQ(lossy->args[0], "a\xEF\xBF\xBDz");

    struct Case {
        char const* bytes;
        bool taken;
    };
    Case const cases[] = {
        {R"({"args":["a"],"cwd":"/"})", true},
        {R"({"args":[],"cwd":"","activation_token":"t","extra":1})", true},
        {"", false},
        {"not json", false},
        {R"(["args","cwd"])", false},
        {R"({"args":["a"],"cwd":"/")", false},  // truncated
        {R"({"args":["a"],"cwd":"/"}{})", false},  // trailing bytes
        {R"({"cwd":"/"})", false},
        {R"({"args":"a","cwd":"/"})", false},
        {R"({"args":["a",1],"cwd":"/"})", false},
        {R"({"args":["a"],"cwd":null})", false},
        {R"({"args":["a"],"cwd":"/","activation_token":7})", false},
        {"{\"args\":[\"\xFF\"],\"cwd\":\"/\"}", false},  // not UTF-8
    };
    for (auto const& c : cases) EXPECT_EQ(posix::decode_hand_over(c.bytes).has_value(), c.taken) << c.bytes;
}

TEST(PeerCheck, RefusesAPeerOfAnotherUser)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    posix::UniqueFd a(fds[0]), b(fds[1]);
    EXPECT_TRUE(posix::check_peer(a.get(), ::geteuid()));
    auto refused = posix::check_peer(a.get(), ::geteuid() + 1);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, fmt::format("peer of user {} refused", ::geteuid()));
}

// A listener with a short read timeout that records what it takes.
struct Served {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<posix::HandOver> messages;

    posix::InstanceListener::OnHandOver sink()
    {
        return [this](posix::HandOver m) {
            std::lock_guard lock(mutex);
            messages.push_back(std::move(m));
            changed.notify_all();
        };
    }
    // The count once `n` messages arrived, or after 10 s.
    std::size_t wait_for(std::size_t n)
    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, 10s, [&] { return messages.size() >= n; });
        return messages.size();
    }
};

std::filesystem::path socket_path() { return testing::runtime_dir() / "test.sock"; }

posix::UniqueFd connect_raw()
{
    auto fd = posix::stream_socket();
    auto address = posix::socket_address(socket_path());
    EXPECT_TRUE(fd && address);
    EXPECT_EQ(::connect(fd->get(), address->get(), address->size()), 0);
    return std::move(*fd);
}

// What a raw peer gets back after sending `bytes` and closing its half.
std::string answer_to(std::string const& bytes)
{
    auto fd = connect_raw();
    auto const deadline = posix::Clock::now() + 10s;
    (void)posix::send_all(fd.get(), bytes, deadline);  // an oversized send may be cut off
    ::shutdown(fd.get(), SHUT_WR);
    return posix::receive_until_eof(fd.get(), 64, deadline).value_or("<error>");
}

TEST(InstanceListener, DropsBadMessagesAndServesTheNextGoodOne)
{
    Served served;
    auto listener = posix::InstanceListener::start(socket_path(), served.sink(), {.read_timeout = 300ms});
    ASSERT_TRUE(listener);

    std::string oversized = R"({"args":[")" + std::string(posix::max_hand_over_size, 'a') + R"("],"cwd":"/"})";
    for (std::string const& bytes : {std::string("garbage"), std::string(R"({"args":["a"],"cwd":)"), oversized}) {
        EXPECT_NE(answer_to(bytes), "ok") << bytes.substr(0, 40);
    }
    {
        // A peer that says nothing and keeps its connection open holds the listener up to
        // the read timeout, not longer: the hand-over behind it is still taken.
        auto silent = connect_raw();
        EXPECT_EQ(posix::send_hand_over(socket_path(), {{"good"}, "/", ""}, 10s), posix::HandOverResult::Delivered);
    }
    EXPECT_EQ(answer_to(R"({"args":["b"],"cwd":"/c"})"), "ok");

    ASSERT_EQ(served.wait_for(2), 2u);
    EXPECT_EQ(served.messages[0], (posix::HandOver{{"good"}, "/", ""}));
    EXPECT_EQ(served.messages[1], (posix::HandOver{{"b"}, "/c", ""}));
}

TEST(InstanceListener, RefusesAPeerRunningAsAnotherUser)
{
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
    Served served;
    auto listener = posix::InstanceListener::start(socket_path(), served.sink());
    ASSERT_TRUE(listener);
    // Let the other user reach the socket at all; the peer check alone must stop it.
    ::chmod(testing::runtime_dir().c_str(), 0755);
    ::chmod(socket_path().c_str(), 0777);

    pid_t const child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
        auto fd = posix::stream_socket();
        auto address = posix::socket_address(socket_path());
        if (!fd || !address || ::connect(fd->get(), address->get(), address->size()) != 0)
            ::_exit(4);
        auto const deadline = posix::Clock::now() + 10s;
        (void)posix::send_all(fd->get(), posix::encode_hand_over({{"intruder"}, "/", ""}), deadline);
        ::shutdown(fd->get(), SHUT_WR);
        auto answer = posix::receive_until_eof(fd->get(), 64, deadline);
        ::_exit(answer && *answer == posix::hand_over_ack ? 5 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
    // The listener still serves this user, and never heard the other one.
    EXPECT_EQ(posix::send_hand_over(socket_path(), {{"me"}, "/", ""}, 10s), posix::HandOverResult::Delivered);
    ASSERT_EQ(served.wait_for(1), 1u);
    EXPECT_EQ(served.messages[0].args, std::vector<std::string>{"me"});
}

TEST(InstanceClient, NoListenerMeansNoRunningCopy)
{
    EXPECT_EQ(posix::send_hand_over(socket_path(), {{"a"}, "/", ""}, 10s), posix::HandOverResult::NoRunningCopy);
    // A socket file that nothing listens on.
    auto fd = posix::stream_socket();
    auto address = posix::socket_address(socket_path());
    ASSERT_TRUE(fd && address);
    ASSERT_EQ(::bind(fd->get(), address->get(), address->size()), 0);
    EXPECT_EQ(posix::send_hand_over(socket_path(), {{"a"}, "/", ""}, 10s), posix::HandOverResult::NoRunningCopy);
}

}  // namespace
}  // namespace velmo
