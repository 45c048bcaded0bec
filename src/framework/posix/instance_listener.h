#pragma once
// The running copy's end of the hand-over: a socket that a thread of its own serves, one
// connection at a time. Only peers of this user are heard; every message is bounded in
// size and time, so a faulty or silent peer delays the next one by the timeout at most.

#include "framework/base/error.h"
#include "framework/posix/hand_over.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

namespace fw::posix {

struct ListenerOptions {
    std::chrono::milliseconds read_timeout{2000};
    std::size_t max_message = max_hand_over_size;
};

class InstanceListener {
public:
    // Listener thread, once for each message taken (after it was acknowledged).
    using OnHandOver = std::function<void(HandOver)>;

    // Replaces whatever file is at `socket_path`: the caller holds the instance lock, so
    // a file there is left over from a copy that ended without cleaning up.
    static Result<InstanceListener> start(std::filesystem::path socket_path, OnHandOver on_hand_over,
                                          ListenerOptions options = {});

    InstanceListener(InstanceListener&&) noexcept = default;
    InstanceListener& operator=(InstanceListener&&) noexcept;
    // Removes the socket file and tells the thread to end, without waiting for it.
    ~InstanceListener();

    struct Shared;

private:
    InstanceListener(std::filesystem::path path, std::shared_ptr<Shared> shared);
    void stop();

    std::filesystem::path m_path;
    std::shared_ptr<Shared> m_shared;
};

}  // namespace fw::posix
