#pragma once
// Every unit test runs with a private XDG_RUNTIME_DIR and XDG_DATA_HOME of its own, so
// that the shell's single-instance lock (in the data directory) never meets another
// test's (or a real session's) copy. A test that ends the process through exit() fails,
// unless it said that it may.

#include <filesystem>

namespace fw {
class AppHandle;
}

namespace velmo::testing {

// This test's runtime folder (XDG_RUNTIME_DIR); XDG_DATA_HOME is its folder `data`.
std::filesystem::path runtime_dir();

// The application's data directory under the current XDG_DATA_HOME.
std::filesystem::path data_dir();

// Points XDG_RUNTIME_DIR and XDG_DATA_HOME at a new folder inside this test's own, for a
// test that builds more than one running copy.
void use_new_user_dirs();

// The page addresses of these tests name ports where nothing listens: the channel of
// `app` is told that a server of this user listens on every loopback page's port.
void serve_loopback_pages_as_this_user(fw::AppHandle const& app);

// Inside a death test's statement: the exit that follows is the expected outcome.
void allow_exit();

}  // namespace velmo::testing
