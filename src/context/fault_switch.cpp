#include "context/fault.h"

#include <cstdlib>
#include <string_view>

namespace velmo {

bool context_fault_requested()
{
    char const* fault = std::getenv("VELMO_TEST_FAULT");
    return fault && std::string_view(fault) == "context";
}

}  // namespace velmo
