#pragma once
// The process's own standard streams.

#include "framework/line_bound.h"
#include "framework/posix/unique_fd.h"

#include <csignal>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

namespace fw {

enum class ConsoleStream { Out, Err };

// How one stream is written without blocking.
struct ConsoleSink {
    enum class Kind { Plain, Socket, Polled };
    int fd = -1;
    posix::UniqueFd reopened;  // non-blocking, for a FIFO or a terminal
    Kind kind = Kind::Plain;
};

// SIGPIPE held back on this thread for the holder's life, so that a stream whose reader
// has gone fails quietly instead of ending the process; a SIGPIPE that our writes raised
// meanwhile is swallowed at the end (one that was pending before is left pending).
class SigpipeHold {
public:
    SigpipeHold();
    ~SigpipeHold();
    SigpipeHold(SigpipeHold const&) = delete;
    SigpipeHold& operator=(SigpipeHold const&) = delete;

    void raised() { m_raised = true; }

private:
    sigset_t m_old_mask;
    bool m_was_pending = false;
    bool m_raised = false;
};

// Writes to standard output and error for as long as it lives, on the thread that made
// it, without ever waiting for them: a stream that does not take the bytes at once (a
// terminal paused with Ctrl+S, a pipe into a pager nobody reads) loses what does not
// fit, and one line on standard error says so, once. The streams' own descriptions are
// left as they are (a FIFO or terminal is opened anew without blocking), so the program
// that shares them sees no change. SIGPIPE is held back on that thread meanwhile. One
// per task that echoes, not one per write.
class ConsoleEcho {
public:
    ConsoleEcho();
    // The two descriptors in place of standard output and error (tests).
    ConsoleEcho(int out_fd, int err_fd);
    ConsoleEcho(ConsoleEcho const&) = delete;
    ConsoleEcho& operator=(ConsoleEcho const&) = delete;

    // As much of `text` as the stream takes now; failures (no stream, a closed pipe) are
    // ignored.
    void write(ConsoleStream stream, std::string_view text);

private:
    SigpipeHold m_hold;
    ConsoleSink m_out;
    ConsoleSink m_err;
    bool m_told_full = false;
};

// The process's own lines on standard error (the shell's warnings, a fatal error), from
// any thread, as ConsoleEcho writes: never waiting for the stream, what it does not take
// at once is lost, a reader that has gone raises no SIGPIPE. Lines of several threads do
// not interleave. Whatever standard error is at the time of the write counts (a test may
// point it elsewhere meanwhile).
void write_error(std::string_view text);
// The parts of one line, written as one without a copy (a fatal error's, which should
// not need memory).
void write_error(std::initializer_list<std::string_view> parts);
// The same on another descriptor (tests).
void write_error(int fd, std::string_view text);

// Outside text as a line on standard error shows it: printable ASCII only ('?' for the
// rest), and no more than `limit` characters of it ("..." after a cut).
std::string printable(std::string_view text, std::size_t limit);

// Lines of one kind on standard error that outside input can cause as often as it likes
// (a page's dropped messages), written as write_error writes, bounded as LineBound says.
// Any thread.
class BoundedErrorLines {
public:
    BoundedErrorLines(LineBound::Limits limits, std::string what) : m_bound(limits, std::move(what)) {}

    // The line that `line()` makes, unless the bound leaves it out; `line()` is called
    // only for a line that is written.
    template<typename MakeLine>
    void write(MakeLine&& line)
    {
        std::string text;
        {
            std::lock_guard const lock(m_mutex);
            text = m_bound.text(LineBound::Clock::now(), line);
        }
        if (!text.empty()) write_error(text);
    }

    // Tests: other limits, starting afresh.
    void set_limits(LineBound::Limits limits)
    {
        std::lock_guard const lock(m_mutex);
        m_bound.set_limits(limits);
    }

private:
    std::mutex m_mutex;
    LineBound m_bound;
};

// The bound of lines a page can cause: the first ten, then one every ten seconds.
inline constexpr LineBound::Limits page_line_limits{10, std::chrono::seconds(10)};

}  // namespace fw
