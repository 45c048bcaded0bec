#include "context/icon.h"
#include "context/icon_group.h"

#include "png_writer.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <string>

namespace velmo {
namespace {

using testing::encode_png;
using testing::solid_png;

std::array<std::uint8_t, 4> pixel(fw::Image const& image, std::uint32_t x, std::uint32_t y)
{
    std::size_t const at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.rgba[at], image.rgba[at + 1], image.rgba[at + 2], image.rgba[at + 3]};
}

TEST(DefaultWindowIcon, IsThe32PixelImageOfTheEmbeddedGroup)
{
    auto group = embedded_icon_group();
    ASSERT_EQ(group.size(), 6u);
    std::uint32_t const sizes[] = {16, 24, 32, 48, 64, 256};
    for (std::size_t i = 0; i < group.size(); ++i) EXPECT_EQ(group[i].size, sizes[i]);

    auto icon = load_default_window_icon();
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->width, 32u);
    EXPECT_EQ(icon->height, 32u);
    EXPECT_EQ(icon->rgba.size(), 4096u);
    EXPECT_EQ(pixel(*icon, 0, 0)[3], 0);      // rounded corner: transparent
    EXPECT_EQ(pixel(*icon, 16, 16)[3], 255);  // the face: opaque
    // The 32 px image itself, not another one scaled.
    EXPECT_EQ(icon, load_window_icon(group.subspan(2, 1), 32, 32));
    EXPECT_NE(icon, load_window_icon(group.subspan(3, 1), 32, 32));
}

TEST(WindowIcon, AlphaIsKeptAsTheImageHasIt)
{
    std::vector<std::uint8_t> pixels;
    for (std::uint8_t i = 0; i < 9; ++i) pixels.insert(pixels.end(), {std::uint8_t(i * 20), 7, 200, std::uint8_t(i * 31)});
    auto const png = encode_png(3, 3, 4, pixels);
    fw::IconImage const group[] = {{.size = 3, .png = png}};

    auto icon = load_window_icon(group, 3, 3);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->rgba, pixels);  // also colour under zero alpha, unpremultiplied
}

TEST(WindowIcon, ImageWithoutAlphaBecomesOpaque)
{
    std::vector<std::uint8_t> const rgb = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    auto const png = encode_png(2, 2, 3, rgb);
    fw::IconImage const group[] = {{.size = 2, .png = png}};

    auto icon = load_window_icon(group, 2, 2);
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->rgba, (std::vector<std::uint8_t>{1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255, 10, 11, 12, 255}));
}

TEST(WindowIcon, PicksTheSizeOrScalesTheClosestLargerImage)
{
    auto const red = solid_png(16, 255, 0, 0), green = solid_png(24, 0, 255, 0), blue = solid_png(48, 0, 0, 255),
               grey = solid_png(64, 90, 90, 90);
    fw::IconImage const group[] = {{48, blue}, {16, red}, {64, grey}, {24, green}};  // order does not matter

    struct Case {
        int width, height;
        std::uint32_t out_width, out_height;
        std::array<std::uint8_t, 4> colour;
    } const cases[] = {
        {16, 16, 16, 16, {255, 0, 0, 255}},   // exact
        {24, 24, 24, 24, {0, 255, 0, 255}},   // exact
        {20, 20, 20, 20, {0, 255, 0, 255}},   // the 24 scaled down
        {32, 32, 32, 32, {0, 0, 255, 255}},   // the 48 scaled down
        {8, 8, 8, 8, {255, 0, 0, 255}},       // smaller than all: the 16
        {100, 100, 100, 100, {90, 90, 90, 255}},  // larger than all: the largest scaled up
        {20, 40, 20, 40, {0, 0, 255, 255}},   // the larger side decides
        {0, -3, 32, 32, {0, 0, 255, 255}},    // no size from the system: 32
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        auto icon = load_window_icon(group, c.width, c.height);
        ASSERT_TRUE(icon);
        EXPECT_EQ(icon->width, c.out_width);
        EXPECT_EQ(icon->height, c.out_height);
        ASSERT_EQ(icon->rgba.size(), std::size_t{c.out_width} * c.out_height * 4);
        for (std::uint32_t y = 0; y < c.out_height; ++y)
            for (std::uint32_t x = 0; x < c.out_width; ++x) ASSERT_EQ(pixel(*icon, x, y), c.colour) << x << "," << y;
    }

    auto scaled = load_window_icon(embedded_icon_group(), 20, 20);
    ASSERT_TRUE(scaled);
    EXPECT_EQ(scaled->rgba.size(), 1600u);
}

TEST(WindowIcon, FailureGivesNothingAndWritesNothing)
{
    auto const good = embedded_icon_group()[2].png;  // the 32 px image
    std::vector<std::uint8_t> const whole(good.begin(), good.end());
    std::vector<std::uint8_t> const cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
    std::vector<std::uint8_t> flipped = whole;
    flipped[flipped.size() - 20] ^= 0xFF;  // inside the image data: its checksum no longer holds
    // Complete and well formed, but its header promises twice the rows its data holds.
    auto too_few_rows = encode_png(4, 2, 4, std::vector<std::uint8_t>(4 * 2 * 4, 9));
    too_few_rows[23] = 4;  // height, in the header chunk
    auto const header_crc = crc32(0, too_few_rows.data() + 12, 17);
    for (int i = 0; i < 4; ++i) too_few_rows[29 + i] = static_cast<std::uint8_t>(header_crc >> (24 - 8 * i));
    std::vector<std::uint8_t> const garbage(300, 0x42);
    std::vector<std::uint8_t> const gif = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0, 0, 0, ',', 0, 0, 0, 0,
                                           1, 0, 1, 0, 0, 2, 2, 'D', 1, 0, ';'};  // valid, but not a PNG
    struct Case {
        char const* name;
        std::vector<std::uint8_t> png;
    } const cases[] = {{"cut short", cut},  {"damaged", flipped},    {"too few rows", too_few_rows},
                       {"garbage", garbage}, {"another format", gif}, {"empty", {}}};

    auto const other = solid_png(64, 1, 2, 3);
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(load_window_icon({}, 32, 32)) << "empty group";
    for (auto const& c : cases) {
        // A damaged image of the wanted size fails the load; a good one elsewhere does not step in.
        fw::IconImage const group[] = {{32, c.png}, {64, other}};
        EXPECT_FALSE(load_window_icon(group, 32, 32)) << c.name;
    }
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(WindowIcon, SizesOutsideTheRangeFail)
{
    auto const png = solid_png(16, 0, 0, 0);
    fw::IconImage const group[] = {{16, png}};
    EXPECT_EQ(fw::decode_icon_group(group, 0, 16).error().message, "width and height must lie between 1 and 2147483647");
    EXPECT_EQ(fw::decode_icon_group(group, 16, -1).error().message, "width and height must lie between 1 and 2147483647");
    EXPECT_FALSE(fw::decode_icon_group(group, INT_MAX, INT_MAX));
    EXPECT_FALSE(load_window_icon(group, INT_MAX, 1));
}

}  // namespace
}  // namespace velmo
