#include "context/asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace velmo::embedded {
extern unsigned char const placeholder_page[];
extern std::size_t const placeholder_page_size;
}  // namespace velmo::embedded

namespace velmo {

namespace {
constexpr std::size_t piece_size = 4096;
}

std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<std::uint8_t const> stored)
{
    std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
        BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
    if (!decoder) return std::nullopt;

    std::vector<std::uint8_t> output;
    output.reserve(stored.size());
    std::uint8_t buffer[piece_size];
    std::size_t offset = 0;
    for (;;) {
        std::size_t const piece = std::min(piece_size, stored.size() - offset);
        std::uint8_t const* next_in = stored.data() + offset;
        std::size_t available_in = piece;
        BrotliDecoderResult result;
        do {
            std::uint8_t* next_out = buffer;
            std::size_t available_out = sizeof buffer;
            result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out,
                                                   nullptr);
            output.insert(output.end(), buffer, next_out);
        } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);
        offset += piece - available_in;

        if (result == BROTLI_DECODER_RESULT_SUCCESS) return output;
        if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
        // Needs more input: a stream cut short once the stored bytes are used up.
        if (offset >= stored.size()) return std::nullopt;
    }
}

void AssetTable::prepare(fw::AppHandle const&) const {}

std::optional<std::vector<std::uint8_t>> AssetTable::fetch(std::string_view key) const
{
    auto it = files.find(key);
    if (it == files.end()) return std::nullopt;
    return decompress_brotli(it->second);
}

std::vector<std::pair<std::string_view, std::span<std::uint8_t const>>> AssetTable::entries() const
{
    return {files.begin(), files.end()};
}

std::vector<fw::CspHash> AssetTable::page_hashes(std::string_view page_key) const
{
    std::vector<fw::CspHash> hashes = shared_hashes;
    if (auto it = per_page_hashes.find(page_key); it != per_page_hashes.end())
        hashes.insert(hashes.end(), it->second.begin(), it->second.end());
    return hashes;
}

AssetTable build_asset_table()
{
    AssetTable table;
    table.files.emplace("/index.html",
                        std::span<std::uint8_t const>(embedded::placeholder_page, embedded::placeholder_page_size));
    return table;
}

}  // namespace velmo
