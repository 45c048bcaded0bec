#pragma once

#include "framework/ipc/invoke.h"

namespace velmo {

// One call of `pick_directory`: the folder dialog, owned by window `main`, and its answer.
class PickDirectoryCall {
public:
    explicit PickDirectoryCall(fw::Invoke call) : m_call(std::move(call)) {}

    // The whole body, on a worker of the task runtime: waits for the dialog, answers once.
    void run();

private:
    fw::Invoke m_call;
};

}  // namespace velmo
