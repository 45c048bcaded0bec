#pragma once
// Writes small PNGs for tests: 8 bits a sample, RGB or RGBA, no filtering.

#include <zlib.h>

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmo::testing {

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

inline void put_chunk(std::vector<std::uint8_t>& png, std::string_view type, std::vector<std::uint8_t> const& data)
{
    put_be32(png, static_cast<std::uint32_t>(data.size()));
    std::size_t const start = png.size();
    png.insert(png.end(), type.begin(), type.end());
    png.insert(png.end(), data.begin(), data.end());
    put_be32(png, static_cast<std::uint32_t>(crc32(0, png.data() + start, static_cast<uInt>(png.size() - start))));
}

// `pixels` holds width * height * channels bytes, rows top to bottom; channels is 3 or 4.
inline std::vector<std::uint8_t> encode_png(std::uint32_t width, std::uint32_t height, int channels,
                                            std::vector<std::uint8_t> const& pixels)
{
    std::vector<std::uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint8_t> header;
    put_be32(header, width);
    put_be32(header, height);
    header.insert(header.end(), {8, static_cast<std::uint8_t>(channels == 4 ? 6 : 2), 0, 0, 0});
    put_chunk(png, "IHDR", header);

    std::vector<std::uint8_t> raw;
    std::size_t const row = width * static_cast<std::size_t>(channels);
    for (std::uint32_t y = 0; y < height; ++y) {
        raw.push_back(0);  // filter: none
        raw.insert(raw.end(), pixels.begin() + static_cast<std::ptrdiff_t>(y * row),
                   pixels.begin() + static_cast<std::ptrdiff_t>((y + 1) * row));
    }
    uLongf packed_size = compressBound(static_cast<uLong>(raw.size()));
    std::vector<std::uint8_t> packed(packed_size);
    compress(packed.data(), &packed_size, raw.data(), static_cast<uLong>(raw.size()));
    packed.resize(packed_size);
    put_chunk(png, "IDAT", packed);
    put_chunk(png, "IEND", {});
    return png;
}

// A square image of one colour.
inline std::vector<std::uint8_t> solid_png(std::uint32_t size, std::uint8_t r, std::uint8_t g, std::uint8_t b)
{
    std::vector<std::uint8_t> pixels;
    for (std::uint32_t i = 0; i < size * size; ++i) pixels.insert(pixels.end(), {r, g, b, 255});
    return encode_png(size, size, 4, pixels);
}

}  // namespace velmo::testing
