#include "framework/base/task_runtime.h"

#include <chrono>
#include <thread>

namespace fw {

namespace {
constexpr auto idle_lifetime = std::chrono::seconds(10);
}

struct TaskRuntime::Shared {
    std::mutex mutex;
    std::condition_variable work;
    std::deque<std::function<void()>> tasks;
    std::size_t idle = 0;
    bool stopping = false;
};

TaskRuntime::TaskRuntime() : m_shared(std::make_shared<Shared>()) {}

TaskRuntime::~TaskRuntime()
{
    {
        std::lock_guard lock(m_shared->mutex);
        m_shared->stopping = true;
    }
    m_shared->work.notify_all();
}

void TaskRuntime::spawn(std::function<void()> task)
{
    auto shared = m_shared;
    std::unique_lock lock(shared->mutex);
    shared->tasks.push_back(std::move(task));
    if (shared->idle >= shared->tasks.size()) {
        shared->work.notify_one();
        return;
    }
    // Every worker is busy (perhaps blocked): add one.
    lock.unlock();
    std::thread([shared] {
        std::unique_lock worker_lock(shared->mutex);
        for (;;) {
            if (shared->tasks.empty()) {
                ++shared->idle;
                bool const woke = shared->work.wait_for(worker_lock, idle_lifetime,
                                                        [&] { return !shared->tasks.empty() || shared->stopping; });
                --shared->idle;
                if (!woke || shared->tasks.empty()) break;
            }
            auto next = std::move(shared->tasks.front());
            shared->tasks.pop_front();
            worker_lock.unlock();
            next();
            next = nullptr;
            worker_lock.lock();
        }
    }).detach();
}

}  // namespace fw
