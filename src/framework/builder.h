#pragma once
// Assembles an application: plug-ins in order, one invoke handler, one setup hook and
// the window-event handlers; the build consumes it.

#include "framework/app.h"
#include "framework/backend.h"
#include "framework/context.h"
#include "framework/ipc/invoke.h"
#include "framework/plugin.h"
#include "framework/window_event.h"

#include <functional>
#include <memory>
#include <vector>

namespace fw {

using SetupHook = std::function<Result<void>(AppHandle const&)>;
using WindowEventHandler = std::function<void(Window const&, WindowEvent const&)>;

class Builder {
public:
    // The framework's defaults: an invoke handler that takes nothing, a setup hook that
    // does nothing, no plug-ins, no window-event handlers.
    explicit Builder(std::unique_ptr<Backend> backend);

    Builder& plugin(std::unique_ptr<Plugin> plugin);
    Builder& invoke_handler(InvokeHandler handler);
    Builder& setup(SetupHook hook);
    Builder& on_window_event(WindowEventHandler handler);

    // Initialises the plug-ins in the order added. Main thread.
    Result<App> build(AppContext context) &&;

private:
    std::unique_ptr<Backend> m_backend;
    std::vector<std::unique_ptr<Plugin>> m_plugins;
    InvokeHandler m_invoke_handler;
    SetupHook m_setup;
    std::vector<WindowEventHandler> m_window_event_handlers;
};

}  // namespace fw
