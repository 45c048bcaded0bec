#include "framework/line_bound.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace fw {

LineBound::LineBound(Limits limits, std::string what) : m_limits(limits), m_what(std::move(what))
{
    set_limits(limits);
}

void LineBound::set_limits(Limits limits)
{
    m_limits = limits;
    m_limits.burst = std::max<std::uint64_t>(limits.burst, 1);
    m_tokens = m_limits.burst;
    m_left_out = 0;
}

std::optional<std::uint64_t> LineBound::admit(Clock::time_point now)
{
    if (m_limits.interval <= Clock::duration::zero()) return std::exchange(m_left_out, 0);
    if (m_tokens < m_limits.burst && now - m_refilled >= m_limits.interval) {
        auto const periods = static_cast<std::uint64_t>((now - m_refilled) / m_limits.interval);
        if (periods >= m_limits.burst - m_tokens) {
            m_tokens = m_limits.burst;
        } else {
            m_tokens += periods;
            m_refilled += static_cast<Clock::rep>(periods) * m_limits.interval;
        }
    }
    if (m_tokens == 0) {
        ++m_left_out;
        return std::nullopt;
    }
    // The interval runs from the first line of a full burst.
    if (m_tokens == m_limits.burst) m_refilled = now;
    --m_tokens;
    return std::exchange(m_left_out, 0);
}

std::string LineBound::with_count(std::uint64_t left_out, std::string_view line) const
{
    if (left_out == 0) return std::string(line);
    return fmt::format("velmo: {} more {}, not written one by one\n{}", left_out, m_what, line);
}

}  // namespace fw
