#pragma once
// Threads with a chosen stack size, and the fatal end of such a thread.

#include "framework/base/error.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Runs `body` on a new thread with the given stack and name and waits for it.
// An error when the thread cannot be started; nothing when the thread ended by
// thread_fatal (its report is on standard error by then).
Result<bool> run_thread_and_wait(std::size_t stack_size, std::string name, std::function<void()> body);

// Reports `message` on standard error, naming the current thread, and ends that thread
// without returning to its caller.
[[noreturn]] void thread_fatal(std::string_view message);

// Starts a detached thread with the default stack. Error when it cannot be started.
Result<void> spawn_detached(std::string name, std::function<void()> body);

}  // namespace fw
