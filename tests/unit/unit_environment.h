#pragma once
// Every unit test runs with a private XDG_RUNTIME_DIR of its own, so that the shell's
// single-instance lock never meets another test's (or a real session's) copy. A test
// that ends the process through exit() fails, unless it said that it may.

#include <filesystem>

namespace velmo::testing {

// This test's runtime folder (XDG_RUNTIME_DIR).
std::filesystem::path runtime_dir();

// Points XDG_RUNTIME_DIR at a new folder inside this test's own, for a test that builds
// more than one running copy.
void use_new_runtime_dir();

// Inside a death test's statement: the exit that follows is the expected outcome.
void allow_exit();

}  // namespace velmo::testing
