#include "framework/base/exit_hold.h"

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace fw {

struct detail::ExitHoldState {
    std::mutex mutex;
    std::condition_variable released;
    std::size_t held = 0;
    bool closed = false;
};

ExitHold::ExitHold(std::shared_ptr<detail::ExitHoldState> state) : m_state(std::move(state)) {}

ExitHold::~ExitHold()
{
    if (!m_state) return;
    {
        std::lock_guard lock(m_state->mutex);
        --m_state->held;
    }
    m_state->released.notify_all();
}

ExitHolds::ExitHolds() : m_state(std::make_shared<detail::ExitHoldState>()) {}

std::optional<ExitHold> ExitHolds::hold()
{
    std::lock_guard lock(m_state->mutex);
    if (m_state->closed) return std::nullopt;
    ++m_state->held;
    return ExitHold(m_state);
}

void ExitHolds::close_and_wait()
{
    std::unique_lock lock(m_state->mutex);
    m_state->closed = true;
    m_state->released.wait(lock, [&] { return m_state->held == 0; });
}

}  // namespace fw
