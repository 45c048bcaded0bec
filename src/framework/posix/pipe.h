#pragma once

#include "framework/base/error.h"
#include "framework/posix/unique_fd.h"

namespace fw::posix {

struct Pipe {
    UniqueFd read;
    UniqueFd write;
};

// Both ends close-on-exec and numbered 3 or higher, so that they can never be mistaken
// for a standard stream when they are put in place in a child.
Result<Pipe> make_pipe();

}  // namespace fw::posix
