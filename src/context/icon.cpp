#include "context/icon.h"

#include "context/icon_group.h"

#include <algorithm>

namespace velmo {

namespace {
constexpr int fallback_icon_size = 32;
}

std::optional<fw::Image> load_window_icon(std::span<fw::IconImage const> group, int width, int height)
{
    if (width <= 0) width = fallback_icon_size;
    if (height <= 0) height = fallback_icon_size;
    auto image = fw::decode_icon_group(group, width, height);
    // A missing icon is no error of the start: the framework would only warn, through
    // logging this program never switches on, so nothing is written anywhere.
    if (!image) return std::nullopt;
    return std::move(*image);
}

std::optional<fw::Image> load_default_window_icon()
{
    return load_window_icon(embedded_icon_group(), system_icon_size, system_icon_size);
}

std::vector<fw::Image> load_window_icons(std::span<fw::IconImage const> group)
{
    std::vector<fw::Image> icons;
    icons.reserve(group.size());
    for (auto const& entry : group) {
        int const size = static_cast<int>(entry.size);
        if (auto image = fw::decode_icon_group(std::span(&entry, 1), size, size)) icons.push_back(std::move(*image));
    }
    std::ranges::sort(icons, {}, &fw::Image::width);
    return icons;
}

std::vector<fw::Image> load_default_window_icons() { return load_window_icons(embedded_icon_group()); }

}  // namespace velmo
