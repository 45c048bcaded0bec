#include "framework/base/thread.h"

#include "framework/console.h"

#include <pthread.h>

#include <memory>

namespace fw {

namespace {

struct ThreadStart {
    std::string name;
    std::function<void()> body;
    bool completed = false;
};

extern "C" void* thread_trampoline(void* arg)
{
    auto* start = static_cast<ThreadStart*>(arg);
    // Linux limits thread names to 15 bytes; an unnamed thread keeps the inherited one.
    if (!start->name.empty()) pthread_setname_np(pthread_self(), start->name.substr(0, 15).c_str());
    start->body();
    start->completed = true;
    return nullptr;
}

Result<pthread_t> start_thread(ThreadStart* start, std::size_t stack_size)
{
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    if (stack_size != 0) {
        if (int rc = pthread_attr_setstacksize(&attr, stack_size); rc != 0) {
            pthread_attr_destroy(&attr);
            return std::unexpected(os_error(rc));
        }
    }
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, thread_trampoline, start);
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(os_error(rc));
    return thread;
}

}  // namespace

Result<bool> run_thread_and_wait(std::size_t stack_size, std::string name, std::function<void()> body)
{
    ThreadStart start{std::move(name), std::move(body)};
    auto thread = FW_TRY(start_thread(&start, stack_size));
    pthread_join(thread, nullptr);
    return start.completed;
}

void thread_fatal(std::string_view message)
{
    char name[32] = "unnamed";
    pthread_getname_np(pthread_self(), name, sizeof name);
    write_error({"thread '", name, "' failed: ", message, "\n"});
    pthread_exit(nullptr);
}

Result<void> spawn_detached(std::string name, std::function<void()> body)
{
    auto start = std::make_unique<ThreadStart>(ThreadStart{std::move(name), std::move(body)});
    struct Owned {
        static void* run(void* arg)
        {
            std::unique_ptr<ThreadStart> owned(static_cast<ThreadStart*>(arg));
            thread_trampoline(owned.get());
            return nullptr;
        }
    };
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    int rc = pthread_create(&thread, &attr, &Owned::run, start.get());
    pthread_attr_destroy(&attr);
    if (rc != 0) return std::unexpected(os_error(rc));
    start.release();  // the thread owns it now
    return {};
}

}  // namespace fw
