#pragma once

#include "framework/error.h"

#include <string>
#include <string_view>

namespace fw {

// Parses `text` as an absolute URL (scheme required) and gives it back in its
// normalised form; an error when it does not parse. Any thread.
Result<std::string> parse_absolute_url(std::string_view text);

}  // namespace fw
