#include "context/asset_table.h"

#include <gtest/gtest.h>

#include <string>

namespace velmo {
namespace {

std::string text(std::vector<std::uint8_t> const& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(AssetTable, FetchGivesThePlaceholderPageExactly)
{
    auto table = build_asset_table();
    auto page = table.fetch("/index.html");
    ASSERT_TRUE(page);
    std::string const html = text(*page);
    EXPECT_EQ(html.size(), 626u);
    EXPECT_TRUE(html.starts_with("<!doctype html>\r\n"));
    EXPECT_TRUE(html.ends_with("</html>"));
    // 24 lines: 23 CRLF, no lone line feed, no final line end.
    std::size_t crlf = 0, lf = 0;
    for (std::size_t i = 0; i < html.size(); ++i) {
        if (html[i] != '\n') continue;
        ++lf;
        if (i > 0 && html[i - 1] == '\r') ++crlf;
    }
    EXPECT_EQ(lf, 23u);
    EXPECT_EQ(crlf, 23u);
    EXPECT_NE(html.find("<div>Starting Velmo\xE2\x80\xA6</div>"), std::string::npos);
}

TEST(AssetTable, KeysThatAreNotStoredGiveNothing)
{
    auto table = build_asset_table();
    for (char const* key : {"index.html", "/INDEX.HTML", "/", "", "/index.htm", "/index.html/"})
        EXPECT_FALSE(table.fetch(key)) << key;
}

TEST(AssetTable, DamagedStreamGivesNothing)
{
    auto table = build_asset_table();
    auto stored = table.files.at("/index.html");
    std::vector<std::uint8_t> bytes(stored.begin(), stored.end());

    std::vector<std::uint8_t> cut(bytes.begin(), bytes.begin() + bytes.size() / 2);
    EXPECT_FALSE(decompress_brotli(cut));
    EXPECT_FALSE(decompress_brotli({}));

    std::vector<std::uint8_t> flipped = bytes;
    for (std::size_t i = 0; i < flipped.size(); i += 7) flipped[i] ^= 0x5A;
    EXPECT_FALSE(decompress_brotli(flipped));
}

TEST(AssetTable, EntriesGiveTheStoredBytesAndPageHashesNothing)
{
    auto table = build_asset_table();
    auto entries = table.entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].first, "/index.html");
    EXPECT_LT(entries[0].second.size(), 626u);  // compressed, not the page
    EXPECT_TRUE(table.page_hashes("/index.html").empty());
    EXPECT_TRUE(table.page_hashes("/other").empty());
}

TEST(AssetRequest, EveryPathShowsThePlaceholder)
{
    auto table = build_asset_table();
    auto const page = table.fetch("/index.html");
    for (char const* path : {"/", "", "/index", "/index.html", "/index.html/", "/some/deep/path", "/%E4%B8%AD",
                             "/%ff%fe", "/%", "/a%2"})
        EXPECT_EQ(fw::resolve_asset_request(table, path), page) << path;
}

TEST(AssetRequest, PathToKey)
{
    struct Case {
        char const* path;
        char const* key;
    } const cases[] = {
        {"/", "/index.html"},
        {"", "/index.html"},
        {"/index", "/index"},
        {"/a/b/", "/a/b"},
        {"/a//", "/a/"},
        {"/%41%62", "/Ab"},
        {"/%ff", "/\xEF\xBF\xBD"},
        {"/%zz", "/%zz"},
    };
    for (auto const& c : cases) EXPECT_EQ(fw::asset_key_for_path(c.path), c.key) << c.path;
}

}  // namespace
}  // namespace velmo
