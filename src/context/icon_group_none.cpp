#include "context/icon_group.h"

namespace velmo {

std::span<fw::IconImage const> embedded_icon_group() { return {}; }

}  // namespace velmo
