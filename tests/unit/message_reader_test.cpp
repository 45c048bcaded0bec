// The channel's message reader: byte arrays held as bytes, and bytes that came beside the text.
#include "framework/message_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace velmo {
namespace {

using nlohmann::json;

std::string message(json payload, json blobs = nullptr)
{
    json m{{"callback", 1}, {"error", 2}, {"cmd", "save_export"}, {"key", "k"}, {"page", "p"}, {"payload", payload}};
    if (!blobs.is_null()) m["blobs"] = blobs;
    return m.dump();
}

json payload_of(fw::PageCall const& call) { return std::get<json>(call.payload); }

TEST(MessageReader, ByteArraysBecomeByteStringsAndEverythingElseStaysAsItWas)
{
    auto call = fw::read_page_call(message({{"a", {1, 2, 255}},
                                            {"b", {1, 2, 256, 3}},
                                            {"c", {0, "x"}},
                                            {"d", {{4, 5}, {6, -1}}},
                                            {"e", json::array()},
                                            {"f", {{"g", {9}}}}}));
    ASSERT_TRUE(call);
    json const p = payload_of(*call);
    EXPECT_EQ(p["a"], json::binary({1, 2, 255}));
    EXPECT_EQ(p["b"], json({1, 2, 256, 3})) << "an array with another value keeps every element, in order";
    EXPECT_EQ(p["c"], json({0, "x"}));
    EXPECT_EQ(p["d"][0], json::binary({4, 5}));
    EXPECT_EQ(p["d"][1], json({6, -1}));
    EXPECT_EQ(p["e"], json::array());
    EXPECT_EQ(p["f"]["g"], json::binary({9}));
}

TEST(MessageReader, BytesBesideTheTextGoUnderTheirKeys)
{
    auto call = fw::read_page_call(message({{"suggestedName", "a"}}, {{{"key", "bytes"}, {"length", 3}}}));
    ASSERT_TRUE(call);
    std::vector<std::uint8_t> attachment{7, 8, 9};
    ASSERT_TRUE(fw::attach_bytes(*call, &attachment));
    EXPECT_EQ(payload_of(*call)["bytes"], json::binary({7, 8, 9}));
    EXPECT_EQ(payload_of(*call)["suggestedName"], "a");

    call = fw::read_page_call(message(json::object(), {{{"key", "x"}, {"length", 1}}, {{"key", "y"}, {"length", 2}}}));
    ASSERT_TRUE(call);
    attachment = {1, 2, 3};
    ASSERT_TRUE(fw::attach_bytes(*call, &attachment));
    EXPECT_EQ(payload_of(*call)["x"], json::binary({1}));
    EXPECT_EQ(payload_of(*call)["y"], json::binary({2, 3}));
}

TEST(MessageReader, BytesThatDoNotAddUpAreAnInvalidMessageWithItsCallbacks)
{
    std::string const mismatch = "invalid message: the attached bytes do not match field `blobs`";
    struct Case {
        json blobs;
        std::optional<std::vector<std::uint8_t>> attachment;
    };
    std::vector<Case> const cases = {
        {{{{"key", "b"}, {"length", 4}}}, std::vector<std::uint8_t>{1, 2, 3}},
        {{{{"key", "b"}, {"length", 2}}}, std::vector<std::uint8_t>{1, 2, 3}},
        {{{{"key", "b"}, {"length", 1}}}, std::nullopt},
        {{{{"key", "b"}, {"length", std::numeric_limits<std::uint64_t>::max()}}, {{"key", "c"}, {"length", 2}}},
         std::vector<std::uint8_t>{1}},
        {json::array(), std::vector<std::uint8_t>{1}},
    };
    for (auto const& c : cases) {
        auto call = fw::read_page_call(message(json::object(), c.blobs));
        ASSERT_TRUE(call) << c.blobs.dump();
        auto attachment = c.attachment;
        auto attached = fw::attach_bytes(*call, attachment ? &*attachment : nullptr);
        ASSERT_FALSE(attached) << c.blobs.dump();
        EXPECT_EQ(attached.error().text, mismatch);
        ASSERT_TRUE(attached.error().callbacks);
        EXPECT_EQ(attached.error().callbacks->error, 2u);
    }
    for (json blobs : {json("bytes"), json({"bytes"}), json({{{"key", 5}, {"length", 1}}}), json({{{"key", "b"}}}),
                       json({{{"key", "b"}, {"length", -1}}})}) {
        auto call = fw::read_page_call(message(json::object(), blobs));
        ASSERT_FALSE(call) << blobs.dump();
        EXPECT_EQ(call.error().text, "invalid message: field `blobs` is not a list of attached byte arrays");
    }
    auto call = fw::read_page_call(message(json::array(), {{{"key", "b"}, {"length", 1}}}));
    ASSERT_FALSE(call) << "bytes beside the text need an object to go into";
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace {

TEST(MessageReader, LoneSurrogateEscapesAreReadAsReplacementCharacters)
{
    struct Case {
        std::string escaped;  // as JSON text inside the quotes
        std::string read;
    };
    std::vector<Case> const cases = {
        {R"(\ud800)", "\xEF\xBF\xBD"},
        {R"(a\udfffb)", "a\xEF\xBF\xBD" "b"},
        {R"(\ud800\ud800\udc00)", "\xEF\xBF\xBD\xF0\x90\x80\x80"},  // a lone one, then a pair
        {R"(\ud83d\ude00)", "\xF0\x9F\x98\x80"},
        {R"(\\ud800)", "\\ud800"},  // an escaped backslash, then plain letters
        {R"(\u00e9\ud800)", "\xC3\xA9\xEF\xBF\xBD"},
        {R"(\ud800\u0041)", "\xEF\xBF\xBD" "A"},
    };
    for (auto const& c : cases) {
        std::string const text = R"({"callback":1,"error":2,"cmd":"c","key":"k","page":"p","payload":{"s":")" + c.escaped +
                                 R"("}})";
        auto call = fw::read_page_call(text);
        ASSERT_TRUE(call) << c.escaped << ": " << call.error().text;
        EXPECT_EQ(payload_of(*call)["s"], c.read) << c.escaped;
    }
}

}  // namespace
}  // namespace velmo
