// The channel's message reader: byte arrays held as bytes, and bytes that came beside the text.
#include "framework/ipc/message_reader.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace velmo {
namespace {

using nlohmann::json;

// Serializes a message with success callback 1 and error callback 2, which the failure tests
// expect back. A null blobs argument leaves out the "blobs" member entirely, while an empty array
// is still written, so the two cases stay distinct.
std::string message(json payload, json blobs = nullptr)
{
    json m{{"callback", 1}, {"error", 2}, {"cmd", "save_export"}, {"key", "k"}, {"page", "p"}, {"payload", payload}};
    if (!blobs.is_null()) m["blobs"] = blobs;
    return m.dump();
}

// std::get throws std::bad_variant_access if the reader kept the payload as raw bytes rather than
// JSON, so this is only used where a JSON payload is expected.
json payload_of(fw::PageCall const& call) { return std::get<json>(call.payload); }

TEST(MessageReader, ByteArraysBecomeByteStringsAndEverythingElseStaysAsItWas)
{
    // Each array is judged on its own. "a" has only values from 0 to 255, so it becomes binary.
    // "b" holds 256 and "c" holds a string, so both stay arrays. In "d", [4,5] converts but [6,-1]
    // stays because -1 is below zero. The empty "e" stays an array rather than empty binary.
    // Arrays inside objects, as in "f", are converted too.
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
    // The attachment is passed by pointer and split over the blobs entries in list order. Members
    // already in the payload, such as suggestedName, are kept beside the new keys.
    ASSERT_TRUE(fw::attach_bytes(*call, &attachment));
    EXPECT_EQ(payload_of(*call)["bytes"], json::binary({7, 8, 9}));
    EXPECT_EQ(payload_of(*call)["suggestedName"], "a");

    call = fw::read_page_call(message(json::object(), {{{"key", "x"}, {"length", 1}}, {{"key", "y"}, {"length", 2}}}));
    ASSERT_TRUE(call);
    attachment = {1, 2, 3};
    // Lengths 1 and 2 cut {1,2,3} in order: x gets {1} and y gets {2,3}.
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
    // The cases are: too few bytes (4 asked, 3 given), leftover bytes (2 asked, 3 given), and
    // blobs with no attachment at all. Next, a uint64 maximum plus 2, which would wrap to 1 if
    // summed in 64 bits and so must not match the single byte given. Last, an empty list with a
    // byte attached.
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
        // A missing attachment reaches attach_bytes as a null pointer.
        auto attached = fw::attach_bytes(*call, attachment ? &*attachment : nullptr);
        ASSERT_FALSE(attached) << c.blobs.dump();
        // The mismatch is only found at attach time, yet the error still carries the message's
        // callbacks so the page can be answered on error callback 2.
        EXPECT_EQ(attached.error().text, mismatch);
        ASSERT_TRUE(attached.error().callbacks);
        EXPECT_EQ(attached.error().callbacks->error, 2u);
    }
    // These blobs fail at read time rather than at attach time. They are a string, a list of
    // strings, a non-string key, a missing length and a negative length.
    for (json blobs : {json("bytes"), json({"bytes"}), json({{{"key", 5}, {"length", 1}}}), json({{{"key", "b"}}}),
                       json({{{"key", "b"}, {"length", -1}}})}) {
        auto call = fw::read_page_call(message(json::object(), blobs));
        ASSERT_FALSE(call) << blobs.dump();
        EXPECT_EQ(call.error().text, "invalid message: field `blobs` is not a list of attached byte arrays");
    }
    // Keyed bytes need an object payload to go into, so an array payload with blobs is refused by
    // the reader itself.
    auto call = fw::read_page_call(message(json::array(), {{{"key", "b"}, {"length", 1}}}));
    ASSERT_FALSE(call) << "bytes beside the text need an object to go into";
}

}  // namespace
}  // namespace velmo

namespace velmo {
namespace {

// What a reading gave, in a form that compares and prints.
json outcome(std::expected<fw::PageCall, fw::FormError> const& read)
{
    // A failure becomes its text plus the callback pair, or null when it has none. A success lists
    // the head fields, the payload and the attached key and length pairs, so two readings can be
    // compared whole.
    if (!read) {
        json callbacks = read.error().callbacks ? json{read.error().callbacks->success, read.error().callbacks->error} : json();
        return {{"error", read.error().text}, {"callbacks", callbacks}};
    }
    json attached = json::array();
    for (auto const& a : read->attached) attached.push_back({a.key, a.length});
    // Raw-byte payloads are turned into JSON binary so both variants of the payload compare and
    // print the same way.
    auto const* bytes = std::get_if<std::vector<std::uint8_t>>(&read->payload);
    return {{"callbacks", {read->callbacks.success, read->callbacks.error}},
            {"cmd", read->command},
            {"key", read->key},
            {"page", read->page},
            {"payload", bytes ? json::binary(*bytes) : std::get<json>(read->payload)},
            {"attached", attached}};
}

// Admits the table's key only, and with it every command but "refused", which it answers
// as the authority does, through the head's callbacks; a refusal names the head it was given.
std::optional<fw::FormError> only_the_tables_key(fw::PageHead const& head)
{
    // Absent head fields print as JSON null, so a missing field is told apart from an empty string
    // in the refusal text.
    auto text = [](std::optional<std::string_view> const& s) { return s ? json(*s) : json(); };
    json callbacks = head.callbacks ? json{head.callbacks->success, head.callbacks->error} : json();
    std::string named =
        json{{"callbacks", callbacks}, {"cmd", text(head.command)}, {"key", text(head.key)}, {"page", text(head.page)}}
            .dump();
    // A wrong key is refused with no callbacks, so such a message is never answered. The "refused"
    // command, under the right key, keeps the head's callbacks.
    if (head.key != "0f3a") return fw::FormError{std::nullopt, std::move(named)};
    if (head.command == "refused") return fw::FormError{head.callbacks, std::move(named)};
    return std::nullopt;
}

// Runs the same texts through read_page_call and the tree-based detail::read_page_call_tree, with
// and without the check. Both must give identical outcomes, error texts and callbacks included.
TEST(MessageReader, ThePageScriptsOwnFormReadsAsAnyJsonText)
{
    auto form = [](std::string const& payload, std::string const& head = R"("callback":1,"error":2)",
                   std::string const& cmd = R"("plugin:app|version")", std::string const& key = R"("0f3a")") {
        return "{" + head + R"(,"cmd":)" + cmd + R"(,"key":)" + key +
               R"(,"page":"http://127.0.0.1:4/a?b#c","payload":)" + payload + "}";
    };
    // nested(3) gives "[[[]]]". Depths 125 to 128 and 200 test that both readers agree on where
    // nesting becomes too deep.
    auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
    std::string const other = R"("0f3b")";
    // The texts cover lone surrogates, stray bytes, trailing or missing text, and NUL bytes. NULs
    // survive only because those strings are built with explicit lengths. They also cover byte
    // order marks, and callback numbers at and beyond 4294967295 with leading zeros, signs,
    // fractions and spaces. Some texts place head names such as "key" or "cmd" again after the
    // payload, which the readers must resolve alike.
    std::vector<std::string> const texts = {
        form("{}"),
        form(R"({"a":[1,2,255],"b":[1,256],"c":[],"d":{"e":[0]},"callback":9})"),
        form("[1,2,3]"), form("[]"), form("null"), form(R"("text")"), form("5"), form("-1.5e3"),
        form(R"({"s":"\ud800x","t":"\ud83d\ude00","u":"\\ud800","v":"\u00e9"})"),
        form(nested(125)), form(nested(126)), form(nested(127)), form(nested(128)),
        form(R"({"a":})"), form(R"({"a":"\xff"})"), form("{} "), form("{}}"), form(""),
        form(std::string("{}\0o", 4)), form(std::string("[1,\0]", 6)), form("{}") + std::string(1, '\0'),
        form("\xEF\xBB\xBF{}"), "\xEF\xBB\xBF" + form("{}"),
        form("{}", R"("callback":01,"error":2)"), form("{}", R"("callback":4294967295,"error":0)"),
        form("{}", R"("callback":4294967296,"error":2)"), form("{}", R"("callback":99999999999,"error":2)"),
        form("{}", R"("callback":-1,"error":2)"), form("{}", R"("callback":1.5,"error":2)"),
        form("{}", R"("callback": 1,"error":2)"),
        form("{}", R"("callback":1,"error":2)", R"("a\"b")"), form("{}", R"("callback":1,"error":2)", "\"caf\xC3\xA9\""),
        form("{}", R"("callback":1,"error":2)", "\"a\xFF\""), form("{}", R"("callback":1,"error":2)", "\"a\tb\""),
        form("{}", R"("callback":1,"error":2)", "5"),
        form(R"({},"blobs":[{"key":"bytes","length":3}])"), form(R"({},"payload":[1])"),
        R"({"callback":1,"error":2,"cmd":"c","key":"k","page":"p","bytes":[1,2]})",
        R"({"callback":1,"error":2,"cmd":"c","key":"k","page":"p"})", "{", "", form("{}") + " ", form("{}").substr(1),
        // The key, and what may stand after the payload in its place: the last of a name counts.
        form("{}", R"("callback":1,"error":2)", R"("plugin:app|version")", other),
        form(nested(200), R"("callback":1,"error":2)", R"("plugin:app|version")", other),
        form(R"({"a":)", R"("callback":1,"error":2)", R"("plugin:app|version")", other),
        form(R"({},"key":"0f3a")", R"("callback":1,"error":2)", R"("plugin:app|version")", other),
        form(R"({},"k\u0065y":"0f3a")", R"("callback":1,"error":2)", R"("plugin:app|version")", other),
        form(R"({},"cmd":"x","page":"y","callback":3)", R"("callback":1,"error":2)", R"("plugin:app|version")", other),
        form(R"({},"key":"0f3b")"), form(R"({},"key":{})"), form(R"({},"key":5)"),
        form(R"({},"callback":3,"error":4)"), form(R"({},"error":[])"), form(nested(200) + R"(,"key":"0f3b")"),
        form("{}", R"("callback":1,"error":2)", R"("plugin:app|version")", "5"),
        // A command the check refuses, and what may stand after the payload in its place.
        form("{}", R"("callback":1,"error":2)", R"("refused")"), form(nested(200), R"("callback":1,"error":2)", R"("refused")"),
        form(R"({"a":)", R"("callback":1,"error":2)", R"("refused")"), form("{}", R"("error":2)", R"("refused")"),
        form(R"({},"cmd":"plugin:app|version")", R"("callback":1,"error":2)", R"("refused")"),
        form(R"({},"cmd":"refused")"), form(R"({},"callback":3,"error":4)", R"("callback":1,"error":2)", R"("refused")"),
        form(R"({"s":"\u0041"})", R"("callback":1,"error":2)", R"("refused")"),
        R"({"payload":[[]],"callback":1,"error":2,"cmd":"c","key":"0f3a","page":"p"})",
        R"({"callback":1,"error":2,"cmd":5})", R"([{"key":"0f3a"}])",
    };
    for (auto const& text : texts) {
        // The second comparison passes only_the_tables_key, so refusals and answered refusals must
        // match between readers too.
        EXPECT_EQ(outcome(fw::read_page_call(text)), outcome(fw::detail::read_page_call_tree(text))) << text;
        EXPECT_EQ(outcome(fw::read_page_call(text, only_the_tables_key)),
                  outcome(fw::detail::read_page_call_tree(text, only_the_tables_key)))
            << text;
    }
}

// Payloads too deep, unfinished, or of a million objects must not stop the check from running
// first. A refusal by key then comes back with the key the check saw and no callbacks.
TEST(MessageReader, TheHeadIsCheckedBeforeThePayloadIsRead)
{
    auto message = [](std::string const& key, std::string const& payload, std::string const& tail = "") {
        return R"({"callback":1,"error":2,"cmd":"c","key":)" + key + R"(,"page":"p","payload":)" + payload + tail + "}";
    };
    std::string const deep = std::string(100000, '[') + std::string(100000, ']');
    // Only the head is checked for these cases, so the million objects are never turned into a
    // tree.
    std::string many = "[{}";  // a tree of a million objects, never built
    for (int i = 0; i < 1000000; ++i) many += ",{}";
    many += "]";
    struct Case {
        std::string text;
        std::optional<std::string> key;  // as the check sees it
    };
    // In the fourth case a later "key" after the payload overrides the first, so the check sees
    // "0f3b". The last two have no string key, so the check sees none.
    std::vector<Case> const cases = {
        {message(R"("0f3b")", deep), "0f3b"},
        {message(R"("0f3b")", "{\"a\":"), "0f3b"},
        {message(R"("0f3b")", many), "0f3b"},
        {message(R"("0f3a")", deep, R"(,"key":"0f3b")"), "0f3b"},
        {R"({"payload":)" + deep + R"(,"callback":1,"error":2,"key":"0f3b"})", "0f3b"},
        {R"({"callback":5,"error":6,"cmd":5})", std::nullopt},
        {message("7", "{}"), std::nullopt},
    };
    for (auto const& c : cases) {
        // The outer optional records whether the check ran at all. The inner one is the key as
        // seen, empty when absent or not a string.
        std::optional<std::optional<std::string>> seen;  // the key of the last head checked
        auto call = fw::read_page_call(c.text, [&seen](fw::PageHead const& head) {
            seen = head.key;
            return only_the_tables_key(head);
        });
        ASSERT_FALSE(call) << c.text.substr(0, 80);
        EXPECT_FALSE(call.error().callbacks) << "a refused message is answered nowhere: " << c.text.substr(0, 80);
        ASSERT_TRUE(seen) << c.text.substr(0, 80);
        EXPECT_EQ(*seen, c.key) << c.text.substr(0, 80);
    }

    // Admitted, a message that fails later is answered as before.
    auto call = fw::read_page_call(message(R"("0f3a")", deep), only_the_tables_key);
    // With key "0f3a" admitted, the 100000-deep payload is still read and fails, keeping error
    // callback 2.
    ASSERT_FALSE(call);
    EXPECT_EQ(call.error().text, "invalid message: nested too deeply");
    ASSERT_TRUE(call.error().callbacks);
    EXPECT_EQ(call.error().callbacks->error, 2u);
}

// A refusal that carries callbacks is answered even when the payload is huge, broken, too deep or
// over the size limit. The trees_begun counter staying unchanged shows no JSON tree was started.
TEST(MessageReader, AHeadRefusedWithAnAnswerIsAnsweredWhateverThePayloadAndBuildsNoTree)
{
    auto message = [](std::string const& cmd, std::string const& payload, std::string const& tail = "") {
        return R"({"callback":1,"error":2,"cmd":")" + cmd + R"(","key":"0f3a","page":"p","payload":)" + payload + tail +
               "}";
    };
    std::string const deep = std::string(100000, '[') + std::string(100000, ']');
    std::string many = "[{}";
    for (int i = 0; i < 100000; ++i) many += ",{}";
    many += "]";
    // The last case's string alone holds limit characters plus quotes, so the whole text exceeds
    // the 1 MiB limit.
    constexpr std::size_t limit = 1024 * 1024;
    struct Case {
        std::string name;
        std::string text;
        // Empty means the admitted reading must succeed.
        std::string admitted;  // the outcome's text when the head is admitted, or empty for a call
    };
    std::vector<Case> const cases = {
        {"many objects", message("refused", many), ""},
        {"nested too deeply", message("refused", deep), "invalid message: nested too deeply"},
        {"broken", message("refused", R"({"a":)"), "syntax error"},
        {"a later member of a head's name", message("refused", many, R"(,"page":"q")"), ""},
        {"an escape", message("refused", R"({"s":"\u0041","t":)" + many + "}"), ""},
        {"no payload", R"({"callback":1,"error":2,"cmd":"refused","key":"0f3a","page":"p","bytes":[1,256]})",
         "invalid message: field `bytes` is not a byte array"},
        {"the head after the payload", R"({"payload":)" + deep + R"(,"callback":1,"error":2,"cmd":"refused","key":"0f3a"})",
         "invalid message: nested too deeply"},
        {"larger than the limit", message("refused", '"' + std::string(limit, 'x') + '"'), "invalid message: larger than"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // trees_begun is compared before and after each call, so only trees started by this
        // reading count.
        std::uint64_t const before = fw::detail::trees_begun();
        auto call = fw::read_page_call(c.text, only_the_tables_key, limit);
        EXPECT_EQ(fw::detail::trees_begun(), before);
        ASSERT_FALSE(call);
        ASSERT_TRUE(call.error().callbacks);
        EXPECT_EQ(call.error().callbacks->error, 2u);
        // The refusal text is the head as dumped by only_the_tables_key, so it contains the
        // refused command.
        EXPECT_NE(call.error().text.find(R"("cmd":"refused")"), std::string::npos) << call.error().text;

        // Admitted, the same text is read whole (or found too large), and keeps its answer.
        std::string text = c.text;
        // 15 is the length of "cmd":"refused" with its quotes. The replacement is admitted because
        // the key is "0f3a".
        text.replace(text.find(R"("cmd":"refused")"), 15, R"("cmd":"admitted")");
        auto admitted = fw::read_page_call(text, only_the_tables_key, limit);
        // An admitted reading starts a tree except when the text is over the limit, which is
        // rejected before any tree is begun.
        EXPECT_EQ(fw::detail::trees_begun() > before, !c.admitted.starts_with("invalid message: larger"));
        if (c.admitted.empty()) {
            EXPECT_TRUE(admitted) << admitted.error().text;
        } else {
            ASSERT_FALSE(admitted);
            EXPECT_NE(admitted.error().text.find(c.admitted), std::string::npos) << admitted.error().text;
        }
    }
}

TEST(MessageReader, LoneSurrogateEscapesAreReadAsReplacementCharacters)
{
    struct Case {
        std::string escaped;  // as JSON text inside the quotes
        std::string read;
    };
    // Literals are split after \xBD because a hex escape would otherwise absorb a following "b" or
    // "A". A high surrogate followed by another high one yields a replacement character and then
    // the decoded pair.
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
