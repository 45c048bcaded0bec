#pragma once

#include "framework/base/error.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace fw {

struct SemVer {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre;    // empty when there is no pre-release part
    std::string build;  // empty when there is no build part

    static Result<SemVer> parse(std::string_view text);

    friend bool operator==(SemVer const&, SemVer const&) = default;
    // Precedence of semantic versioning 2.0.0; the build part does not take part.
    friend std::weak_ordering operator<=>(SemVer const& a, SemVer const& b);
};

}  // namespace fw
