#include "context/fault.h"

namespace velmo {

bool context_fault_requested() { return false; }

}  // namespace velmo
