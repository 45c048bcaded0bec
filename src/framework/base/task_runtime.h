#pragma once
// The asynchronous task runtime: a pool of worker threads that grows when every worker
// is busy, so a task that blocks (a dialog waiting for the user) never starves another.
// Idle workers end after a while.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace fw {

class TaskRuntime {
public:
    TaskRuntime();
    TaskRuntime(TaskRuntime const&) = delete;
    TaskRuntime& operator=(TaskRuntime const&) = delete;
    // Does not wait for running tasks; their workers end when the tasks do.
    ~TaskRuntime();

    // Runs `task` on a worker; the task runs on by itself. Any thread.
    void spawn(std::function<void()> task);

private:
    struct Shared;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace fw
