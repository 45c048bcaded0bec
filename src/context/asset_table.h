#pragma once
// The embedded assets: the placeholder page, stored Brotli-compressed.

#include "framework/assets.h"

#include <map>
#include <span>
#include <string_view>
#include <vector>

namespace velmo {

struct AssetTable final : fw::Assets {
    std::map<std::string_view, std::span<std::uint8_t const>, std::less<>> files;
    std::vector<fw::CspHash> shared_hashes;
    std::map<std::string_view, std::vector<fw::CspHash>, std::less<>> per_page_hashes;

    void prepare(fw::AppHandle const& app) const override;
    std::optional<std::vector<std::uint8_t>> fetch(std::string_view key) const override;
    std::vector<std::pair<std::string_view, std::span<std::uint8_t const>>> entries() const override;
    std::vector<fw::CspHash> page_hashes(std::string_view page_key) const override;
};

// The table of the compiled-in page.
AssetTable build_asset_table();

// A complete Brotli stream decoded, or nothing when it is damaged or cut short.
std::optional<std::vector<std::uint8_t>> decompress_brotli(std::span<std::uint8_t const> stored);

}  // namespace velmo
