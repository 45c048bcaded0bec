#pragma once
// Work that the end of the process waits for, so that it is not cut off half-done (a
// file being written): the end closes the gate and waits until every hold given has been
// released; no hold is given after that. Any thread.

#include <memory>
#include <optional>

namespace fw {

namespace detail {
struct ExitHoldState;
}

// Released when it goes.
class ExitHold {
public:
    ExitHold(ExitHold&&) noexcept = default;
    ExitHold& operator=(ExitHold&&) = delete;
    ~ExitHold();

private:
    friend class ExitHolds;
    explicit ExitHold(std::shared_ptr<detail::ExitHoldState> state);

    std::shared_ptr<detail::ExitHoldState> m_state;  // empty once moved from
};

class ExitHolds {
public:
    ExitHolds();

    // A hold that close_and_wait waits for; nothing once that has been called.
    std::optional<ExitHold> hold();
    // From now on no hold is given; returns once every hold given has been released.
    void close_and_wait();

private:
    std::shared_ptr<detail::ExitHoldState> m_state;
};

}  // namespace fw
