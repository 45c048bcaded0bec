#include "framework/posix/child_events.h"

#include "framework/posix/line_reader.h"
#include "framework/base/thread.h"

#include <condition_variable>
#include <mutex>

namespace fw::posix {

namespace ev = process::command_event;

namespace {

class ReadersRunning {
public:
    explicit ReadersRunning(int count) : m_count(count) {}
    void stopped()
    {
        std::lock_guard lock(m_mutex);
        --m_count;
        m_changed.notify_all();
    }
    void wait_all_stopped()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_count == 0; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_count;
};

// Lines until the end of the stream or one Error. A send that finds the receiver gone
// is ignored: the stream is drained on, so the child never blocks on a dead reader.
template<typename Line>
void read_lines(int fd, Sender<process::CommandEvent>& events)
{
    LineReader reader(read_fd(fd));
    for (;;) {
        auto line = reader.next();
        if (!line) {
            events.send(ev::Error{line.error().message});
            return;
        }
        if (!*line) return;
        events.send(Line{std::move(**line)});
    }
}

template<typename Line>
Result<void> start_reader(char const* name, UniqueFd fd, Sender<process::CommandEvent> events,
                          std::shared_ptr<ReadersRunning> running)
{
    // std::function wants a copyable body; the descriptor and sender stay single-owned.
    struct Body {
        UniqueFd fd;
        Sender<process::CommandEvent> events;
    };
    auto body = std::make_shared<Body>(Body{std::move(fd), std::move(events)});
    return spawn_detached(name, [body, running] {
        read_lines<Line>(body->fd.get(), body->events);
        body->fd.reset();
        body->events.close();
        running->stopped();
    });
}

}  // namespace

Result<void> start_event_threads(std::shared_ptr<ChildProcess> process, UniqueFd stdout_read,
                                 UniqueFd stderr_read, Sender<process::CommandEvent> events)
{
    auto running = std::make_shared<ReadersRunning>(2);
    FW_TRY_VOID(start_reader<ev::Stdout>("child-stdout", std::move(stdout_read), events, running));
    if (auto started = start_reader<ev::Stderr>("child-stderr", std::move(stderr_read), events, running); !started) {
        running->stopped();
        return started;
    }
    auto sender = std::make_shared<Sender<process::CommandEvent>>(std::move(events));
    return spawn_detached("child-wait", [process = std::move(process), sender, running] {
        auto status = process->wait();
        running->wait_all_stopped();
        if (status) sender->send(ev::Terminated{status->code, status->signal});
        else sender->send(ev::Error{status.error().message});
        sender->close();
    });
}

}  // namespace fw::posix
