#pragma once

#include "framework/ipc/invoke.h"

namespace velmo {

// One call of `save_export`: the save dialog, owned by window `main`, the file written
// with the page's bytes, and the answer.
class SaveExportCall {
public:
    explicit SaveExportCall(fw::Invoke call) : m_call(std::move(call)) {}

    // The whole body, on a worker of the task runtime: waits for the dialog, writes,
    // answers once.
    void run();

private:
    fw::Result<nlohmann::json> save();

    fw::Invoke m_call;
};

}  // namespace velmo
