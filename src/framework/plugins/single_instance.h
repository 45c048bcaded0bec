#pragma once
// One running copy per data directory: the first copy holds the lock and listens; a later
// copy on the same data directory hands its working directory and arguments over and
// ends with exit code 0.

#include "framework/plugin.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw::single_instance {

// Main thread, each time a newly started copy hands over.
using Callback = std::function<void(AppHandle const&, std::vector<std::string> args, std::string cwd)>;

std::unique_ptr<Plugin> init(Callback on_second_instance);

// Gives up the lock and the listening socket, when this copy holds them; afterwards a new
// copy becomes the running one. Does not wait for the listener thread. A second call does
// nothing. Any thread.
void release(AppHandle const& app);

}  // namespace fw::single_instance
