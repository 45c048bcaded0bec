// Saving a file: the old file stays whole until the new one is complete, whatever fails,
// and what is replaced keeps its place, its permission bits and its owner.
#include "framework/posix/write_file.h"

#include "temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <thread>

#include <fcntl.h>
#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using velmo::testing::read_file;
using velmo::testing::TempDir;
using velmo::testing::write_file;

// One id serves as both user and group: as_unprivileged drops to it with setgid and setuid, and
// the owner case chowns a file to it.
constexpr uid_t nobody = 65534;

// Folds write_whole_file's result into one string, "ok" or the error message, so each case
// compares a single value.
std::string save(fs::path const& path, std::string_view content)
{
    auto const* bytes = reinterpret_cast<std::uint8_t const*>(content.data());
    auto result = fw::write_whole_file(path, {bytes, content.size()});
    return result ? "ok" : result.error().message;
}

// Bare names in a sorted set, so a test can check that no temporary file is left beside the
// target, whatever order the folder lists them in.
std::set<std::string> names_in(fs::path const& folder)
{
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().native());
    return names;
}

// lstat, not stat: a symlink's own status is read, so a test can see that a link stayed a link. A
// failure is recorded as a test failure, and a zeroed struct comes back.
struct stat status_of(fs::path const& path)
{
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

// Keeps the permission, setuid, setgid and sticky bits and drops the file-type bits of st_mode.
mode_t permissions(fs::path const& path) { return status_of(path).st_mode & 07777; }

// Content that is not one repeated byte, so a misplaced block shows: byte i is seed + 13·i, cut to
// a char. For example, seed 'a' (97) gives 97, 110, 123.
std::string pattern(std::size_t size, char seed)
{
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(seed + i * 13);
    return text;
}

// Sets the process umask for this object's lifetime and puts the previous mask back, so a new
// file's expected mode does not depend on the umask the tests started with.
class ScopedUmask {
public:
    explicit ScopedUmask(mode_t mask) : m_old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(m_old); }
    ScopedUmask(ScopedUmask const&) = delete;
    ScopedUmask& operator=(ScopedUmask const&) = delete;

private:
    mode_t m_old;
};

// A 1 MiB tmpfs: a disk that fills up. Mounting needs root (or a namespace of one's own).
class SmallDisk {
public:
    explicit SmallDisk(fs::path path) : m_path(std::move(path))
    {
        fs::create_directory(m_path);
        // A size of 1m makes a 2 MiB save run out of room. On failure errno is kept, and the
        // destructor then skips the unmount.
        if (::mount("tmpfs", m_path.c_str(), "tmpfs", 0, "size=1m,mode=0755") != 0) m_error = errno;
    }
    ~SmallDisk()
    {
        // A lazy detach: the unmount does not fail while something still holds a file on the disk
        // open.
        if (!m_error) ::umount2(m_path.c_str(), MNT_DETACH);
    }
    SmallDisk(SmallDisk const&) = delete;
    SmallDisk& operator=(SmallDisk const&) = delete;

    // Why it could not be mounted, or empty.
    std::string refusal() const { return m_error ? std::strerror(m_error) : ""; }
    fs::path operator/(std::string_view name) const { return m_path / name; }

private:
    fs::path m_path;
    // Zero after a successful mount; otherwise the errno of the failed mount.
    int m_error = 0;
};

// Declares the disk in the caller's scope and skips the rest of the test when it could not be
// mounted.
#define SMALL_DISK_OR_SKIP(name, where)                                                                    \
    SmallDisk name(where);                                                                                 \
    if (!name.refusal().empty())                                                                           \
    GTEST_SKIP() << "a 1 MiB tmpfs cannot be mounted here (" << name.refusal()                              \
                 << "): the full-disk cases need root or a mount namespace"

// Runs `body` as the user nobody, in a child process of the root that runs the tests
// (folder permissions do not bind root); its text comes back.
std::string as_unprivileged(std::function<std::string()> const& body)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return "no pipe";
    pid_t const pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        // Groups go first: once setuid drops root, the process can no longer change them. If any
        // step fails, the body is not run.
        bool const dropped = ::setgroups(0, nullptr) == 0 && ::setgid(nobody) == 0 && ::setuid(nobody) == 0;
        std::string const text = dropped ? body() : "could not become nobody";
        // The child reports only through the pipe. _exit keeps this copy of the test runner from
        // running exit handlers or going on with the tests.
        ssize_t const n = ::write(fds[1], text.data(), text.size());
        ::_exit(n == static_cast<ssize_t>(text.size()) ? 0 : 1);
    }
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    // End of file comes only once every write end is closed, which is why the parent closes fds[1]
    // before reading.
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    // Reaps the child; its exit status is not used, and the text alone is the answer.
    int status = 0;
    ::waitpid(pid, &status, 0);
    return text;
}

std::string save_unprivileged(fs::path const& path, std::string_view content)
{
    return as_unprivileged([&] { return save(path, content); });
}

// A folder that the user nobody may enter but not write.
fs::path locked_folder(fs::path const& path)
{
    // Made by the root that runs the tests, so with mode 0755 nobody may list the folder but not
    // add, remove or rename entries.
    fs::create_directories(path);
    fs::permissions(path, fs::perms(0755));
    return path;
}

TEST(WriteWholeFile, ReplacesAFileWholeWithItsPermissionBitsAndOwnerAndLeavesNoTemporaryFile)
{
    // With 022, a new file gets 0666 & ~022 = 0644.
    ScopedUmask umask(022);
    TempDir dir;
    auto const old = dir / "old.txt";
    // 100000 old bytes against 70000 new ones: a write in place that did not truncate would leave
    // a 30000-byte tail.
    write_file(old, std::string(100000, 'o'));
    fs::permissions(old, fs::perms(0640));
    auto const empty = dir / "emptied.txt";
    write_file(empty, "gone");
    // An uncommon mode, to show that every bit is carried over to the replacement.
    fs::permissions(empty, fs::perms(0604));

    std::string const content = pattern(70000, 'a');
    EXPECT_EQ(save(old, content), "ok");
    EXPECT_EQ(read_file(old), content);
    EXPECT_EQ(permissions(old), 0640u);
    EXPECT_EQ(save(empty, ""), "ok");
    EXPECT_EQ(read_file(empty), "");
    EXPECT_EQ(permissions(empty), 0604u);
    // A new file: what open(…, 0666) under the umask gives.
    EXPECT_EQ(save(dir / "new.bin", "abc"), "ok");
    EXPECT_EQ(read_file(dir / "new.bin"), "abc");
    EXPECT_EQ(permissions(dir / "new.bin"), 0644u);
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"old.txt", "emptied.txt", "new.bin"}));

    // Only root can chown. A save that created a new file as root would make root its owner.
    if (::geteuid() == 0) {
        ASSERT_EQ(::chown(old.c_str(), nobody, nobody), 0);
        EXPECT_EQ(save(old, "x"), "ok");
        EXPECT_EQ(status_of(old).st_uid, nobody) << "the owner stays";
        EXPECT_EQ(status_of(old).st_gid, nobody);
    }
}

TEST(WriteWholeFile, AChosenSymlinkReplacesItsTargetAndStaysALink)
{
    TempDir dir;
    fs::create_directory(dir / "sub");
    write_file(dir / "real.txt", "old");
    fs::permissions(dir / "real.txt", fs::perms(0600));
    // Resolves to dir/real.txt, so the save must follow chain, then sub/link, then real.txt.
    fs::create_symlink("../real.txt", dir / "sub" / "link");  // relative to the link's folder
    fs::create_symlink("sub/link", dir / "chain");
    fs::create_symlink("made.txt", dir / "dangling");
    fs::create_symlink("loop-b", dir / "loop-a");
    fs::create_symlink("loop-a", dir / "loop-b");

    // The target gets the bytes and keeps its 0600 mode, while each link in the chain stays a
    // link.
    EXPECT_EQ(save(dir / "chain", "new"), "ok");
    EXPECT_EQ(read_file(dir / "real.txt"), "new");
    EXPECT_EQ(permissions(dir / "real.txt"), 0600u);
    EXPECT_TRUE(fs::is_symlink(dir / "chain"));
    EXPECT_TRUE(fs::is_symlink(dir / "sub" / "link"));

    // A dangling link: the file it names is made, as open(2) would.
    EXPECT_EQ(save(dir / "dangling", "made"), "ok");
    EXPECT_TRUE(fs::is_symlink(dir / "dangling"));
    EXPECT_EQ(read_file(dir / "made.txt"), "made");

    // A loop fails with ELOOP and leaves no file behind, as the folder listing below checks.
    EXPECT_EQ(save(dir / "loop-a", "x"), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(names_in(dir.path()),
              (std::set<std::string>{"sub", "real.txt", "chain", "dangling", "made.txt", "loop-a", "loop-b"}));
    EXPECT_EQ(names_in(dir / "sub"), std::set<std::string>{"link"});
}

TEST(WriteWholeFile, WhatIsNotARegularFileIsWrittenWhereItIsOrRefused)
{
    TempDir dir;
    EXPECT_EQ(save("/dev/null", "x"), "ok");
    // /dev/null takes the bytes where it is; /dev/full fails every write with ENOSPC.
    EXPECT_TRUE(S_ISCHR(status_of("/dev/null").st_mode)) << "a device node is never renamed over";
    EXPECT_EQ(save("/dev/full", "x"), "No space left on device (os error 28)");

    auto const fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // A writer blocks once the pipe is full, so the reader thread must drain the FIFO while the
    // save runs. Opening it for writing also waits for a reader.
    std::string const content = pattern(200000, 'f');  // more than a pipe holds
    std::string got;
    std::thread reader([&] { got = read_file(fifo); });
    EXPECT_EQ(save(fifo, content), "ok");
    reader.join();
    EXPECT_EQ(got, content);
    EXPECT_TRUE(S_ISFIFO(status_of(fifo).st_mode));

    write_file(dir / "file.txt", "kept");
    struct Case {
        fs::path path;
        std::string answer;
    };
    // A folder, a folder given with a trailing slash, a missing parent and a file used as a
    // parent.
    for (auto const& c : {Case{dir.path(), "Is a directory (os error 21)"},
                          Case{dir.path() / "", "Is a directory (os error 21)"},
                          Case{dir / "missing" / "x.bin", "No such file or directory (os error 2)"},
                          Case{dir / "file.txt" / "x.bin", "Not a directory (os error 20)"}})
        EXPECT_EQ(save(c.path, "x"), c.answer) << c.path;
    EXPECT_EQ(read_file(dir / "file.txt"), "kept");
    EXPECT_EQ(names_in(dir.path()), (std::set<std::string>{"fifo", "file.txt"}));
}

TEST(WriteWholeFile, AFullDiskLeavesTheOldFileWholeAndNoTemporaryFile)
{
    TempDir dir;
    SMALL_DISK_OR_SKIP(disk, dir / "disk");
    auto const old = disk / "old.bin";
    // 300 KiB fits on the 1 MiB disk, while 2 MiB never can.
    std::string const before = pattern(300 * 1024, 'o');
    write_file(old, before);

    EXPECT_EQ(save(old, pattern(2 * 1024 * 1024, 'n')), "No space left on device (os error 28)");
    EXPECT_EQ(read_file(old), before);
    EXPECT_EQ(save(disk / "fresh.bin", pattern(2 * 1024 * 1024, 'n')), "No space left on device (os error 28)");
    // The trailing slash names the mount root itself.
    EXPECT_EQ(names_in(disk / ""), std::set<std::string>{"old.bin"}) << "no temporary file, no half new file";

    // The space the failures took is back: a save that fits goes through.
    std::string const after = pattern(600 * 1024, 'a');
    EXPECT_EQ(save(old, after), "ok");
    EXPECT_EQ(read_file(old), after);
}

// A folder that takes no new file or rename, with a file the user may write: the bytes go
// over the old ones, but only with room reserved for all of them.
TEST(WriteWholeFile, AFolderThatTakesNoNewFileStillSavesAWritableFileAndOnlyWithRoomForAllOfIt)
{
    if (::geteuid() != 0) GTEST_SKIP() << "acting as another user (nobody) needs the tests to run as root";
    TempDir dir;
    // The TempDir must be traversable by nobody, or every save below fails before reaching its
    // folder.
    fs::permissions(dir.path(), fs::perms(0755));
    auto const locked = locked_folder(dir / "locked");
    write_file(locked / "open.txt", "old content, longer than the new");
    fs::permissions(locked / "open.txt", fs::perms(0666));
    write_file(locked / "ro.txt", "read only");
    fs::permissions(locked / "ro.txt", fs::perms(0644));
    // Sticky: the user may make files there but not rename over another user's.
    fs::create_directory(dir / "sticky");
    fs::permissions(dir / "sticky", fs::perms(01777));
    write_file(dir / "sticky" / "theirs.txt", "theirs");
    fs::permissions(dir / "sticky" / "theirs.txt", fs::perms(0666));
    // A writable folder does not make a read-only file replaceable.
    fs::create_directory(dir / "open");
    fs::permissions(dir / "open", fs::perms(0777));
    write_file(dir / "open" / "ro.txt", "read only");
    fs::permissions(dir / "open" / "ro.txt", fs::perms(0644));

    // The folder refuses new files, so the save must write over the 0666 file in place.
    EXPECT_EQ(save_unprivileged(locked / "open.txt", "new"), "ok");
    EXPECT_EQ(read_file(locked / "open.txt"), "new");
    // An empty save truncates in place.
    EXPECT_EQ(save_unprivileged(locked / "open.txt", ""), "ok");
    EXPECT_EQ(read_file(locked / "open.txt"), "");
    EXPECT_EQ(save_unprivileged(dir / "sticky" / "theirs.txt", "mine"), "ok");
    EXPECT_EQ(read_file(dir / "sticky" / "theirs.txt"), "mine");
    // The sticky folder still holds a single name: nothing temporary was left.
    EXPECT_EQ(names_in(dir / "sticky"), std::set<std::string>{"theirs.txt"});

    // A new name in a locked folder, a read-only file in a locked folder, and a read-only file in
    // an open folder are all refused.
    EXPECT_EQ(save_unprivileged(locked / "new.txt", "x"), "Permission denied (os error 13)");
    EXPECT_EQ(save_unprivileged(locked / "ro.txt", "x"), "Permission denied (os error 13)");
    EXPECT_EQ(save_unprivileged(dir / "open" / "ro.txt", "x"), "Permission denied (os error 13)");
    EXPECT_EQ(read_file(locked / "ro.txt"), "read only");
    EXPECT_EQ(read_file(dir / "open" / "ro.txt"), "read only");
    EXPECT_EQ(names_in(locked), (std::set<std::string>{"open.txt", "ro.txt"}));
    EXPECT_EQ(names_in(dir / "open"), std::set<std::string>{"ro.txt"});

    SMALL_DISK_OR_SKIP(disk, dir / "disk");
    auto const full = locked_folder(disk / "locked");
    std::string const before = pattern(300 * 1024, 'o');
    write_file(full / "open.bin", before);
    fs::permissions(full / "open.bin", fs::perms(0666));
    // In place, 2 MiB cannot be reserved on the 1 MiB disk; the old 300 KiB must survive
    // untouched.
    EXPECT_EQ(save_unprivileged(full / "open.bin", pattern(2 * 1024 * 1024, 'n')),
              "No space left on device (os error 28)");
    EXPECT_EQ(read_file(full / "open.bin"), before);
    // 500 KiB fits, which also shows the refused save left no space taken.
    std::string const after = pattern(500 * 1024, 'a');
    EXPECT_EQ(save_unprivileged(full / "open.bin", after), "ok");
    EXPECT_EQ(read_file(full / "open.bin"), after);
}

}  // namespace
