#include "framework/base/fatal.h"

#include "framework/console.h"

#include <cstdio>
#include <cstdlib>

namespace fw {

void fatal_error(std::string_view message)
{
    std::fflush(stdout);
    write_error({"fatal error: ", message, "\n"});
    std::_Exit(fatal_exit_code);
}

}  // namespace fw
