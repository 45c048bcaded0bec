#pragma once
// How many lines of one kind are written, where outside input (a page, a frame inside it)
// decides how many there would be.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// The first `burst` lines in full, then one per `interval`; the lines left out between
// are counted, and the count goes out just before the next line written. A quiet stretch
// gives back one line of the burst per interval. Times are passed in, so any clock will
// do; not thread-safe.
class LineBound {
public:
    using Clock = std::chrono::steady_clock;
    struct Limits {
        std::uint64_t burst = 1;  // 0 counts as 1
        Clock::duration interval{};  // zero or less: every line is written
    };

    // `what` names what is counted, after the count: "page messages dropped" gives
    // "velmo: 12 more page messages dropped, not written one by one".
    LineBound(Limits limits, std::string what);

    void set_limits(Limits limits);

    // Whether a line that comes at `now` is written: the lines left out since the last
    // written one, or nothing when this one is left out too.
    std::optional<std::uint64_t> admit(Clock::time_point now);

    // The text for a written line: the count of those left out before it, if any, then
    // the line itself.
    std::string with_count(std::uint64_t left_out, std::string_view line) const;

    // Both at once, the line made by `line()` only when it is written: empty when left out.
    template<typename MakeLine>
    std::string text(Clock::time_point now, MakeLine&& line)
    {
        std::optional<std::uint64_t> const left_out = admit(now);
        return left_out ? with_count(*left_out, line()) : std::string();
    }

private:
    Limits m_limits;
    std::string m_what;
    std::uint64_t m_tokens = 0;
    Clock::time_point m_refilled{};
    std::uint64_t m_left_out = 0;
};

}  // namespace fw
