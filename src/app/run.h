#pragma once

#include "framework/backend.h"
#include "framework/builder.h"

#include <memory>

namespace velmo {

// The program's entry: calls run and nothing else.
void shell_main();

// Assembles the application, builds its context on a thread of its own, builds and
// runs it. Does not return in a first copy: the event loop ends the process.
void run();

// The assembly of run up to the build, on a given backend: plug-ins in the order
// single-instance, process, dialog; the shell's handlers.
fw::Builder make_builder(std::unique_ptr<fw::Backend> backend);

// The context, built on a thread with an 8 MiB stack; a failure there is fatal.
fw::AppContext create_context_on_thread();

}  // namespace velmo
