#include "framework/image.h"

#include "framework/glib_ptr.h"

#include <fmt/format.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

namespace fw {

namespace {


// The smallest image of at least `wanted` pixels, else the largest: scaling down loses
// less than scaling up.
IconImage const* pick(std::span<IconImage const> group, std::uint32_t wanted)
{
    IconImage const* larger = nullptr;
    IconImage const* largest = nullptr;
    for (auto const& image : group) {
        if (image.size >= wanted && (!larger || image.size < larger->size)) larger = &image;
        if (!largest || image.size > largest->size) largest = &image;
    }
    return larger ? larger : largest;
}

// Four bytes a pixel must fit in memory and in the toolkit's int row length.
Result<std::size_t> rgba_size(std::uint64_t width, std::uint64_t height)
{
    constexpr std::uint64_t max_row = std::numeric_limits<int>::max() / 4;
    if (width > max_row || height > std::numeric_limits<int>::max() ||
        width * height > std::numeric_limits<std::size_t>::max() / 4)
        return fail("the icon image size overflows");
    return static_cast<std::size_t>(width * height * 4);
}

// libpng's own reader: unlike an incremental loader it refuses image data that is cut
// short, and it turns every colour type into RGBA (opaque where the image has no alpha).
Result<Image> decode_png(std::span<std::uint8_t const> png)
{
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size()))
        return fail(fmt::format("the icon image is not a valid PNG: {}", image.message));
    image.format = PNG_FORMAT_RGBA;

    auto bytes = rgba_size(image.width, image.height);
    if (!bytes) {
        png_image_free(&image);
        return std::unexpected(bytes.error());
    }
    Image out{.rgba = std::vector<std::uint8_t>(*bytes), .width = image.width, .height = image.height};
    // A finished read, failed or not, has released the reader.
    if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr))
        return fail(fmt::format("the icon image is not a valid PNG: {}", image.message));
    return out;
}

Result<Image> scale(Image const& source, int width, int height, std::size_t bytes)
{
    // Borrows the source's pixels for the call; the scaled copy is the toolkit's own.
    GObjectPtr<GdkPixbuf> const view(gdk_pixbuf_new_from_data(
        source.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(source.width),
        static_cast<int>(source.height), static_cast<int>(source.width * 4), nullptr, nullptr));
    GObjectPtr<GdkPixbuf> const scaled(
        view ? gdk_pixbuf_scale_simple(view.get(), width, height, GDK_INTERP_BILINEAR) : nullptr);
    if (!scaled) return fail("the icon image cannot be scaled");

    Image out{.rgba = std::vector<std::uint8_t>(bytes),
              .width = static_cast<std::uint32_t>(width),
              .height = static_cast<std::uint32_t>(height)};
    std::size_t const row = static_cast<std::size_t>(width) * 4;
    std::size_t const stride = static_cast<std::size_t>(gdk_pixbuf_get_rowstride(scaled.get()));
    guint8 const* pixels = gdk_pixbuf_read_pixels(scaled.get());
    for (std::size_t y = 0; y < static_cast<std::size_t>(height); ++y)
        std::memcpy(out.rgba.data() + y * row, pixels + y * stride, row);
    return out;
}

}  // namespace

Result<Image> decode_icon_group(std::span<IconImage const> group, int width, int height)
{
    if (width < 1 || height < 1)
        return fail(fmt::format("width and height must lie between 1 and {}", std::numeric_limits<std::int32_t>::max()));
    std::size_t const bytes = FW_TRY(rgba_size(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height)));

    IconImage const* chosen = pick(group, static_cast<std::uint32_t>(std::max(width, height)));
    if (!chosen) return fail("the icon group holds no image");

    Image decoded = FW_TRY(decode_png(chosen->png));
    if (decoded.width == static_cast<std::uint32_t>(width) && decoded.height == static_cast<std::uint32_t>(height))
        return decoded;
    return scale(decoded, width, height, bytes);
}

}  // namespace fw
