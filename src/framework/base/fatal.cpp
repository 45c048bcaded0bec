#include "framework/base/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace fw {

void fatal_error(std::string_view message)
{
    std::fflush(stdout);
    std::fprintf(stderr, "fatal error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::_Exit(fatal_exit_code);
}

}  // namespace fw
