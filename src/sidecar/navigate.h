#pragma once
// Points window `main` at the sidecar once its port is announced, and away from its page
// once it has ended.

#include "sidecar/port.h"

#include "framework/app.h"

#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <string>

namespace velmo {

// The navigation thread's own data.
struct NavigateWhenReady {
    fw::AppHandle app;
    std::filesystem::path port_file;
    std::filesystem::path log_path;
};

// The task that the navigation thread posts to the main thread.
struct NavigateMainTask {
    fw::AppHandle app;
    std::string url;
};

// The navigation thread's body: waits for the port, logs, posts the navigation, or only
// the show when a socket of another user listens on the port.
void navigate_when_ready(NavigateWhenReady data, std::chrono::milliseconds limit = port_wait_limit);

// Main thread, once the sidecar has ended: a loopback page in window `main` that no server
// of this user serves any more (nobody, or another user that took the port) is ended at
// once for server_gone_page(), with one log line that says why. Any other page stays.
void leave_page_without_server(fw::AppHandle const& app, std::filesystem::path const& log_path);

// The page that says the local server is not there: a data: address, it loads nothing.
std::string const& server_gone_page();

// Main thread: navigates window `main` when the URL parses, then shows and focuses it.
// Every failure is ignored; without a window `main` nothing happens.
void navigate_main_task(NavigateMainTask task);

// What window `main` remembers of the ends of its web process. Main thread only.
struct PageRecovery {
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    std::filesystem::path log_path;
    Clock now = std::chrono::steady_clock::now;
    std::deque<std::chrono::steady_clock::time_point> ends;  // within the last minute
};

// From this many ends of the web process within a minute on, the page is not loaded again.
inline constexpr std::size_t web_process_ends_given_up = 3;
inline constexpr std::chrono::seconds web_process_ends_window{60};

// Window event handler: once window `main`'s web process has ended by itself, logs it and
// loads the page again where its server is still this user's (any page that is not on a
// loopback address included), else server_gone_page(); a web process that keeps ending
// gets web_process_keeps_ending_page() instead of another load. Without the PageRecovery
// state, for another window and for every other event, nothing happens.
void reload_after_web_process_end(fw::Window const& window, fw::WindowEvent const& event);

// The page that says the window's page kept stopping: a data: address, it loads nothing.
std::string const& web_process_keeps_ending_page();

}  // namespace velmo
