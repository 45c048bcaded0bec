#include "context/icon_group.h"

#include <array>
#include <cstddef>

// The PNGs themselves, one generated source each (see CMakeLists.txt).
#define VELMO_ICON(size)                                   \
    namespace velmo::embedded {                            \
    extern unsigned char const icon_##size[];              \
    extern std::size_t const icon_##size##_size;           \
    }
VELMO_ICON(16)
VELMO_ICON(24)
VELMO_ICON(32)
VELMO_ICON(48)
VELMO_ICON(64)
VELMO_ICON(256)
#undef VELMO_ICON

namespace velmo {

namespace {

fw::IconImage image(std::uint32_t size, unsigned char const* bytes, std::size_t length)
{
    return {.size = size, .png = {bytes, length}};
}

}  // namespace

std::span<fw::IconImage const> embedded_icon_group()
{
    using namespace embedded;
    static std::array<fw::IconImage, 6> const group = {
        image(16, icon_16, icon_16_size),   image(24, icon_24, icon_24_size), image(32, icon_32, icon_32_size),
        image(48, icon_48, icon_48_size),   image(64, icon_64, icon_64_size), image(256, icon_256, icon_256_size),
    };
    return group;
}

}  // namespace velmo
