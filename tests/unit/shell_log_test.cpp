#include "sidecar/shell_log.h"

#include "temp_dir.h"
#include "unit_environment.h"

#include "framework/posix/unique_fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

namespace velmo {
namespace {

using testing::read_file;
using testing::TempDir;
using testing::write_file;

struct StampCase {
    std::int64_t seconds;
    char const* expected;
};

TEST(ShellLogTimestamp, DayCountGivesTheCivilDate)
{
    StampCase const cases[] = {
        {0, "1970-01-01 00:00:00Z"},
        {951'782'400, "2000-02-29 00:00:00Z"},
        {4'107'542'400, "2100-03-01 00:00:00Z"},  // 2100 has no 29 February
        {4'107'542'399, "2100-02-28 23:59:59Z"},
        {253'402'300'799, "9999-12-31 23:59:59Z"},
        {253'402'300'800, "10000-01-01 00:00:00Z"},  // five digits, not cut
        {1'709'622'249, "2024-03-05 07:04:09Z"},
        {86'399, "1970-01-01 23:59:59Z"},
    };
    for (auto const& c : cases) EXPECT_EQ(utc_timestamp(c.seconds), c.expected) << c.seconds;
}

TEST(ShellLogTimestamp, ClockIsTruncatedAndNeverBefore1970)
{
    using namespace std::chrono;
    system_clock::time_point const epoch{};
    EXPECT_EQ(unix_seconds(epoch + milliseconds(1999)), 1);
    EXPECT_EQ(unix_seconds(epoch - seconds(5)), 0);
    EXPECT_EQ(unix_seconds(epoch - milliseconds(500)), 0);
    EXPECT_EQ(utc_timestamp(unix_seconds(epoch - hours(24 * 400))), "1970-01-01 00:00:00Z");
}

TEST(ShellLogLine, MessageIsInsertedUnchanged)
{
    EXPECT_EQ(shell_log_line(1'709'622'249, "sidecar 输出流已关闭"),
              "2024-03-05 07:04:09Z [shell] sidecar 输出流已关闭\n");
    EXPECT_EQ(shell_log_line(0, "two\nlines"), "1970-01-01 00:00:00Z [shell] two\nlines\n");
}

TEST(ShellLog, OpenCreatesTheFolderAndWritesTheBannerEveryStart)
{
    TempDir dir;
    auto const data = dir / "data";
    auto const path = open_shell_log(data);
    EXPECT_EQ(path, data / "logs" / "sidecar.log");
    open_shell_log(data);
    std::regex const banner(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ \[shell\] ———— 桌面壳启动 ————\n)");
    std::string const content = read_file(path);
    std::size_t const line = content.size() / 2;
    ASSERT_EQ(content.size() % 2, 0u);
    EXPECT_TRUE(std::regex_match(content.substr(0, line), banner)) << content;
    EXPECT_TRUE(std::regex_match(content.substr(line), banner)) << content;
}

TEST(ShellLog, FolderAndFilesAreThisUsersAloneWhateverTheUmask)
{
    TempDir dir;
    mode_t const old = ::umask(0);
    auto const path = open_shell_log(dir / "data");
    ::umask(old);
    auto mode = [](std::filesystem::path const& p) {
        struct stat st {};
        EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
        return st.st_mode & 0777;
    };
    EXPECT_EQ(mode(dir / "data" / "logs"), 0700u);
    EXPECT_EQ(mode(path), 0600u);
}

TEST(ShellLog, UnwritableFolderIsSilent)
{
    TempDir dir;
    write_file(dir / "logs", "a file where the folder should be");
    auto const path = open_shell_log(dir.path());
    log_line(path, "nobody reads this");
    append_log(path, "nor this");
    EXPECT_EQ(read_file(dir / "logs"), "a file where the folder should be");
}

// Whatever the log path names, an append returns without waiting; only a regular file,
// reached directly or through a link, gets the bytes.
TEST(ShellLog, OnlyARegularFileIsWrittenAndNothingWaits)
{
    // Without a reader a FIFO's open would wait for one for ever: the child ends by
    // SIGALRM then instead of holding the tests.
    {
        TempDir dir;
        auto const fifo = dir / "sidecar.log";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        EXPECT_EXIT(
            {
                testing::allow_exit();
                ::alarm(30);
                append_log(fifo, "nobody reads this\n");
                log_line(fifo, "nor this");
                std::_Exit(0);
            },
            ::testing::ExitedWithCode(0), "");
    }
    // A reader that does not read: the bytes would sit in the pipe, and once it is full
    // the next write would wait.
    {
        TempDir dir;
        auto const fifo = dir / "sidecar.log";
        ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
        fw::posix::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        ASSERT_TRUE(reader);
        append_log(fifo, "line\n");
        log_line(fifo, "shell line");
        char buffer[64];
        EXPECT_LE(::read(reader.get(), buffer, sizeof buffer), 0) << "bytes went into the FIFO";
    }
    // A link to a regular file is the file.
    {
        TempDir dir;
        write_file(dir / "elsewhere.log", "before\n");
        std::filesystem::create_symlink(dir / "elsewhere.log", dir / "sidecar.log");
        append_log(dir / "sidecar.log", "after\n");
        EXPECT_EQ(read_file(dir / "elsewhere.log"), "before\nafter\n");
        EXPECT_TRUE(std::filesystem::is_symlink(dir / "sidecar.log"));
    }
    // A folder in the log's place stays as it is.
    {
        TempDir dir;
        std::filesystem::create_directory(dir / "sidecar.log");
        append_log(dir / "sidecar.log", "lost\n");
        EXPECT_TRUE(std::filesystem::is_empty(dir / "sidecar.log"));
        EXPECT_FALSE(std::filesystem::exists(dir / "sidecar.log.1"));
    }
}

struct RotationCase {
    char const* name;
    std::uintmax_t existing;  // bytes already in the log; 0 = no log
    bool old_rotated;         // a sidecar.log.1 is there
    bool rotates;
};

TEST(ShellLog, RotatesOnlyPastFiveMebibytes)
{
    RotationCase const cases[] = {
        {"no log yet", 0, false, false},
        {"exactly 5 MiB", 5'242'880, false, false},
        {"one byte more", 5'242'881, false, true},
        {"one byte more, old copy replaced", 5'242'881, true, true},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        auto const log = dir / "sidecar.log";
        auto const rotated = dir / "sidecar.log.1";
        std::string const before(c.existing, 'a');
        if (c.existing) write_file(log, before);
        if (c.old_rotated) write_file(rotated, "old copy");
        append_log(log, "new\n");
        if (c.rotates) {
            EXPECT_EQ(read_file(log), "new\n");
            EXPECT_EQ(std::filesystem::file_size(rotated), c.existing);
        } else {
            EXPECT_EQ(read_file(log), before + "new\n");
            EXPECT_FALSE(std::filesystem::exists(rotated));
        }
    }
}

TEST(ShellLog, TwoWritersThatFindTheLogTooLargeRotateItOnce)
{
    TempDir dir;
    auto const log = dir / "sidecar.log";
    auto const rotated = dir / "sidecar.log.1";
    // Many tries: the two appends must meet between the size check and the rename.
    for (int trial = 0; trial < 60; ++trial) {
        std::filesystem::remove(log);
        std::filesystem::remove(rotated);
        write_file(log, "");
        std::filesystem::resize_file(log, log_rotate_above + 1);  // sparse: only the size counts
        std::atomic<int> ready{0};
        auto writer = [&](char const* record) {
            ++ready;
            while (ready.load() < 2) {
            }
            append_log(log, record);
        };
        std::thread a(writer, "a\n"), b(writer, "b\n");
        a.join();
        b.join();
        ASSERT_EQ(std::filesystem::file_size(rotated), log_rotate_above + 1) << "trial " << trial;
        std::string const fresh = read_file(log);
        ASSERT_TRUE(fresh == "a\nb\n" || fresh == "b\na\n") << "trial " << trial << ": " << fresh;
    }
}

TEST(ShellLog, ConcurrentWritersAcrossARotationKeepEveryRecordWhole)
{
    TempDir dir;
    auto const log = dir / "sidecar.log";
    write_file(log, std::string(log_rotate_above - 50'000, '\n'));
    constexpr int writers = 6;
    constexpr int records = 1500;
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&, w] {
            for (int r = 0; r < records; ++r) {
                std::string record = "w" + std::to_string(w) + "-" + std::to_string(r) + ":";
                record.resize(300, static_cast<char>('a' + w));
                record.push_back('\n');
                if (r % 2) log_line(log, record.substr(0, record.size() - 1));
                else append_log(log, record);
            }
        });
    }
    for (auto& t : threads) t.join();

    // A record is whole when its tag, its 300 bytes of the writer's letter and its line
    // feed are all there; a shell line carries the time stamp in front.
    std::regex const stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\dZ \[shell\] )");
    int seen = 0;
    for (auto const* name : {"sidecar.log", "sidecar.log.1"}) {
        std::istringstream lines(read_file(dir / name));
        for (std::string line; std::getline(lines, line);) {
            if (line.empty()) continue;  // the filler
            std::smatch m;
            if (std::regex_search(line, m, stamp, std::regex_constants::match_continuous)) line.erase(0, m.length());
            ASSERT_EQ(line.size(), 300u) << line.substr(0, 80);
            ASSERT_EQ(line[0], 'w') << line.substr(0, 80);
            char const letter = static_cast<char>('a' + (line[1] - '0'));
            auto const colon = line.find(':');
            ASSERT_NE(colon, std::string::npos);
            EXPECT_EQ(line.find_first_not_of(letter, colon + 1), std::string::npos) << line.substr(0, 80);
            ++seen;
        }
    }
    // One rotation, so nothing is lost.
    EXPECT_EQ(seen, writers * records);
}

}  // namespace
}  // namespace velmo
