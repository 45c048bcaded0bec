/*
 * Checks how LineReader cuts a byte stream into lines. scripted turns a list of writes into a
 * ReadFn that hands them out piece by piece, and all_lines drains a reader into strings; the table
 * test compares the two for each case. Two more tests run the reader over a real directory
 * descriptor and a real pipe. By the cases, a held LF ends a line, and a CR ends one only when no
 * LF is held after it in the same fill. A CRLF stays whole only if both bytes land in one fill,
 * and the 8190 and 8191 cases put that fill at 8192 bytes. LineReader::max_line cuts a line that
 * has no terminator, and the rest carries on as the next line.
 */
#include "framework/posix/line_reader.h"

#include "temp_dir.h"

#include "framework/posix/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

namespace fw::posix {
namespace {

// Plays `writes` back as a pipe would: a read never returns more than one write holds
// nor more than the reader's buffer.
ReadFn scripted(std::vector<std::string> writes)
{
    // The deque sits behind a shared_ptr so every copy of the returned lambda drains the same
    // script, and what is left of a partly read write stays at its front.
    auto pending = std::make_shared<std::deque<std::string>>(writes.begin(), writes.end());
    return [pending](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
        // An exhausted script reads as zero bytes, which the reader takes as end of stream.
        if (pending->empty()) return 0;
        std::string& next = pending->front();
        // A read takes at most one write and at most the buffer: a 10-byte write read into a
        // 4-byte buffer comes out as 4, 4 and 2 bytes over three calls.
        std::size_t const n = std::min(buffer.size(), next.size());
        std::copy_n(next.begin(), n, buffer.begin());
        next.erase(0, n);
        // The write is popped only once all of it has been handed out, so no read ever spans two
        // writes.
        if (next.empty()) pending->pop_front();
        return n;
    };
}

// Collects every line until end of stream; a read error fails the test through EXPECT_TRUE and
// returns the lines gathered so far.
std::vector<std::string> all_lines(ReadFn read)
{
    LineReader reader(std::move(read));
    std::vector<std::string> lines;
    for (;;) {
        auto line = reader.next();
        EXPECT_TRUE(line);
        // next() returns a Result whose value is empty at end of stream; otherwise it points at
        // the bytes of one line, terminator included.
        if (!line || !*line) return lines;
        lines.emplace_back((*line)->begin(), (*line)->end());
    }
}

struct CutCase {
    char const* name;
    std::vector<std::string> writes;
    std::vector<std::string> lines;
};

std::string xs(std::size_t n) { return std::string(n, 'x'); }

TEST(LineReader, CutsLinesAsTheyAreHeld)
{
    // Worked example for the endless-line case: max x's are cut as one line, then "y" and the next
    // max-1 x's fill another line, and the last x with "zz" makes the end.
    constexpr std::size_t max = LineReader::max_line;
    CutCase const cases[] = {
        {"line feed", {"a\nb\n"}, {"a\n", "b\n"}},
        {"CRLF held together stays one line", {"a\r\nb"}, {"a\r\n", "b"}},
        {"a line feed held wins over an earlier CR", {"a\rb\n"}, {"a\rb\n"}},
        {"CR without line feed", {"a\rb"}, {"a\r", "b"}},
        {"CR and LF in different reads", {"a\r", "\nb\n"}, {"a\r", "\n", "b\n"}},
        {"empty lines", {"\n\n"}, {"\n", "\n"}},
        {"last line without terminator", {"abc"}, {"abc"}},
        {"line spread over writes", {"ab", "cd", "e\n"}, {"abcde\n"}},
        {"nothing at all", {}, {}},
        {"CRLF fits the buffer exactly", {xs(8190) + "\r\n"}, {xs(8190) + "\r\n"}},
        {"buffer ends between CR and LF", {xs(8191) + "\r\n"}, {xs(8191) + "\r", "\n"}},
        {"line feed is the buffer's last byte", {xs(8191) + "\nz"}, {xs(8191) + "\n", "z"}},
        {"long lines stay whole", {xs(100'000) + "\n" + "y\n"}, {xs(100'000) + "\n", "y\n"}},
        {"1 MiB with its terminator is one line", {xs(max - 1) + "\n"}, {xs(max - 1) + "\n"}},
        {"cut at 1 MiB, the terminator follows", {xs(max) + "\n"}, {xs(max), "\n"}},
        {"CRLF split by the cut", {xs(max - 1) + "\r\nz"}, {xs(max - 1) + "\r", "\n", "z"}},
        {"an endless line goes on in order", {xs(max) + "y" + xs(max) + "zz"}, {xs(max), "y" + xs(max - 1), "xzz"}},
        {"long last line without terminator", {xs(20'000)}, {xs(20'000)}},
    };
    for (auto const& c : cases) {
        // SCOPED_TRACE names the failing case, since one EXPECT_EQ serves the whole table.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(all_lines(scripted(c.writes)), c.lines);
    }
}

TEST(LineReader, ReadErrorIsReportedWithTheSystemText)
{
    velmo::testing::TempDir dir;
    // open with O_DIRECTORY succeeds on a directory, but read(2) on it fails, so the first next()
    // has to return an error rather than end of stream.
    UniqueFd fd(::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    LineReader reader(read_fd(fd.get()));
    auto line = reader.next();
    ASSERT_FALSE(line);
    // The message carries the system's text for the failed read, followed by its number.
    EXPECT_EQ(line.error().message, "Is a directory (os error 21)");
}

TEST(LineReader, ReadsARealPipeToItsEnd)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // The read end outlives the block below and is closed when the test ends.
    UniqueFd read_end(fds[0]);
    {
        // The write end is closed when this block ends, so the reader sees end of file after the
        // text instead of waiting for more.
        UniqueFd write_end(fds[1]);
        std::string const text = "one\r\ntwo\rthree";
        ASSERT_EQ(::write(write_end.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // The whole text arrives in one fill, so the CR after "two" is followed by "t", not LF, and
    // "two\r" ends at the CR.
    EXPECT_EQ(all_lines(read_fd(read_end.get())), (std::vector<std::string>{"one\r\n", "two\r", "three"}));
}

}  // namespace
}  // namespace fw::posix
