#pragma once
// The threads that turn a child's output and end into events: one reader per output
// pipe and one waiter. Each reader waits for room in the channel before it reads on,
// so a child that writes faster than the receiver takes is held back by its own pipes.

#include "framework/base/thread_queue.h"
#include "framework/posix/child_process_event.h"
#include "framework/base/error.h"
#include "framework/posix/child_process.h"

#include <memory>

namespace fw::posix {

// The waiter sends Terminated (or Error when the wait fails) only after both readers
// have stopped; the channel closes after that last event. An error when a thread
// cannot be started; threads already started then run on until their streams end.
Result<void> start_event_threads(std::shared_ptr<ChildProcess> process, UniqueFd stdout_read,
                                 UniqueFd stderr_read, Sender<process::CommandEvent> events);

}  // namespace fw::posix
