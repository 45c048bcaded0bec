#include "commands/handle_invoke.h"

namespace velmo {

bool handle_invoke(fw::Invoke)
{
    // The desktop commands arrive with the command issues.
    return false;
}

}  // namespace velmo
