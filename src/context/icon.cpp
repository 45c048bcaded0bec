#include "context/icon.h"

namespace velmo {

std::optional<fw::Image> load_default_window_icon() { return std::nullopt; }

}  // namespace velmo
