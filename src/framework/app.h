#pragma once
// The application: the value the build makes, and the cheap handle on it that any
// thread may hold.

#include "framework/context.h"
#include "framework/base/error.h"
#include "framework/base/exit_hold.h"
#include "framework/managed_state.h"
#include "framework/base/paths.h"
#include "framework/run_event.h"
#include "framework/window.h"

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace fw {

struct AppCore;
class TaskRuntime;

using Task = std::function<void()>;
using RunEventHandler = std::function<void(AppHandle const&, RunEvent const&)>;

class AppHandle {
public:
    explicit AppHandle(std::shared_ptr<AppCore> core) : m_core(std::move(core)) {}

    AppContext const& context() const;
    AppConfig const& config() const { return context().config; }
    PackageInfo const& package_info() const { return context().package_info; }

    // Any thread.
    ManagedState& state() const;
    template<typename T>
    bool manage(T value) const { return state().manage(std::move(value)); }
    template<typename T>
    T* try_state() const { return state().try_get<T>(); }

    // Any thread. Nothing when no window has that label.
    std::optional<Window> get_window(std::string_view label) const;

    // Any thread; never waits. False once the event loop no longer takes tasks.
    bool post(Task task) const;
    bool on_main_thread() const;

    // The asynchronous task runtime: tasks run on worker threads; one that blocks holds
    // only its own worker. Started on first use. Any thread.
    TaskRuntime& runtime() const;

    PathResolver const& path() const;

    // Shows a file or folder selected in the desktop's file manager, without waiting for
    // it; the error tells why none could be started. Main thread.
    Result<void> show_item_in_folder(std::string const& path) const;

    // Queues an exit request, also on the main thread, and returns at once.
    void exit(int code) const;
    // Main thread: clean-up, start this executable again with the same arguments, end
    // this process with code 0.
    [[noreturn]] void restart() const;

    // Holds the end of the process while it lives: the clean-up of an exit or a restart
    // waits until every hold has gone, so that what it covers (a file being written) is
    // finished, not cut off, and a restarted copy starts after it. Nothing once that
    // clean-up has begun. Any thread but the main one, where the clean-up runs.
    std::optional<ExitHold> hold_exit() const;

private:
    friend struct AppCoreAccess;  // app_core.h: framework-internal
    friend class WeakAppHandle;
    std::shared_ptr<AppCore> m_core;
};

// A handle that does not keep the application alive, for tasks that may outlive it. Any
// thread.
class WeakAppHandle {
public:
    explicit WeakAppHandle(AppHandle const& app) : m_core(app.m_core) {}

    // Nothing once the application has gone.
    std::optional<AppHandle> lock() const;

private:
    std::weak_ptr<AppCore> m_core;
};

class App {
public:
    explicit App(std::shared_ptr<AppCore> core) : m_handle(std::move(core)) {}
    App(App&&) noexcept = default;
    App& operator=(App&&) noexcept = default;
    ~App();

    AppHandle const& handle() const { return m_handle; }

    // Starts the loop (windows, asset set-up, setup hook, ready) and runs it until an
    // exit; returns the exit code. A failing start is a fatal error.
    int run_return(RunEventHandler on_run_event);
    // The same, then ends the process with the exit code.
    [[noreturn]] void run(RunEventHandler on_run_event);

    // The pieces of run_return, for tests that step the loop themselves.
    Result<void> start(RunEventHandler on_run_event);
    // Runs what is posted; true once the loop has exited.
    bool pump();
    std::optional<int> exit_code() const;

private:
    AppHandle m_handle;
};

}  // namespace fw
