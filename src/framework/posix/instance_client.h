#pragma once
// A newly started copy's end of the hand-over.

#include "framework/posix/hand_over.h"

#include <chrono>
#include <filesystem>

namespace fw::posix {

enum class HandOverResult {
    NoRunningCopy,     // nothing listens there (no socket, refused, or not this user's)
    Delivered,         // the running copy acknowledged the message
    NotAcknowledged,   // a copy listens but did not take the message in time
};

// Connects, sends `message` and waits for the acknowledgement, all within `budget`.
HandOverResult send_hand_over(std::filesystem::path const& socket_path, HandOver const& message,
                              std::chrono::milliseconds budget);

}  // namespace fw::posix
