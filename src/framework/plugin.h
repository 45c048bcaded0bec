#pragma once
// A plug-in of the application: initialised in the order added, sees every run event
// before the run-event handler, may add scripts to every page and take page commands.

#include "framework/base/error.h"
#include "framework/run_event.h"

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace fw {

class AppHandle;
struct Invoke;

class Plugin {
public:
    virtual ~Plugin() = default;

    // The name that page commands address it by ("plugin:<name>|<command>").
    virtual std::string_view name() const = 0;
    // During the build, main thread. `settings` is its entry of the configuration's
    // plug-in settings, or null when there is none.
    virtual Result<void> initialize(AppHandle const& app, nlohmann::json const& settings) = 0;
    // Main thread, before the run-event handler sees the event.
    virtual void on_run_event(AppHandle const&, RunEvent const&) {}
    virtual std::vector<std::string> page_scripts() const { return {}; }
    // An admitted page command addressed to this plug-in; false when it has no such command.
    virtual bool on_command(std::string_view, Invoke&) { return false; }
};

}  // namespace fw
