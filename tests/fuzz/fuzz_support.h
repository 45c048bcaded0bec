#pragma once
// What every fuzz target shares: property checks that end the run (so libFuzzer keeps
// the input), and the switch that lets a long run step over faults already known.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <source_location>
#include <string_view>

namespace velmo::fuzz {

// A broken property is a crash: the input is kept and the run ends.
inline void check(bool holds, char const* what, std::source_location where = std::source_location::current())
{
    if (holds) return;
    std::fprintf(stderr, "property broken: %s (%s:%u)\n", what, where.file_name(), static_cast<unsigned>(where.line()));
    std::fflush(stderr);
    std::abort();
}

inline std::string_view text_of(std::uint8_t const* data, std::size_t size)
{
    return {reinterpret_cast<char const*>(data), size};
}

}  // namespace velmo::fuzz
