#pragma once
// A child process started with its three standard streams on pipes, reached through a
// pidfd so that a signal can never hit a recycled process id.

#include "framework/base/error.h"
#include "framework/posix/unique_fd.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fw::posix {

// A normal end gives the code, a death by signal gives the signal.
struct ExitStatus {
    std::optional<std::int32_t> code;
    std::optional<std::int32_t> signal;

    friend bool operator==(ExitStatus const&, ExitStatus const&) = default;
};

// Shared by the handle that the launcher returns and the thread that waits for the end.
class ChildProcess {
public:
    ChildProcess(pid_t pid, UniqueFd pidfd) : m_pid(pid), m_pidfd(std::move(pidfd)) {}
    ChildProcess(ChildProcess const&) = delete;
    ChildProcess& operator=(ChildProcess const&) = delete;

    std::uint32_t id() const { return static_cast<std::uint32_t>(m_pid); }

    // Blocks until the process has ended and reaps it. A caller that finds another one
    // already waiting takes that one's result instead of waiting twice. Any thread.
    Result<ExitStatus> wait();

    // SIGKILL to this process alone (not to the processes it started), then wait.
    // A process that has ended already counts as success. Any thread.
    Result<void> kill();

private:
    pid_t m_pid;
    UniqueFd m_pidfd;
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_waiting = false;
    std::optional<Result<ExitStatus>> m_result;
};

struct SpawnRequest {
    std::filesystem::path program;
    // Added in order on top of the inherited environment; a name already there is replaced.
    std::vector<std::pair<std::string, std::string>> env;
};

struct SpawnedChild {
    std::shared_ptr<ChildProcess> process;
    UniqueFd stdin_write;
    UniqueFd stdout_read;
    UniqueFd stderr_read;
};

// Starts `program` without arguments, in the working directory of this process, with
// default signal dispositions and an empty signal mask. The child gets the three pipe
// ends and no other descriptor of this process, and SIGKILL once the calling thread ends
// (however the process ends: a crash, SIGKILL, the OOM killer), so call it from a thread
// that lives as long as the child should: the main thread.
Result<SpawnedChild> spawn_piped(SpawnRequest const& request);

// The inherited environment with `added` laid over it, in order.
std::vector<std::string> merged_environment(char const* const* inherited,
                                            std::vector<std::pair<std::string, std::string>> const& added);

}  // namespace fw::posix
