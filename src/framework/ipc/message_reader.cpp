#include "framework/ipc/message_reader.h"

#include "framework/base/hex_digit.h"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace fw {

namespace {

using nlohmann::json;

thread_local std::uint64_t trees_begun_here = 0;

std::optional<std::uint32_t> callback_number(std::optional<std::uint64_t> n)
{
    if (!n || *n > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*n);
}

std::optional<std::uint64_t> unsigned_of(json const& value)
{
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

// Builds the message's tree without recursion, with byte arrays held as byte strings.
class TreeBuilder final : public nlohmann::json_sax<json> {
public:
    // `outer_levels`: how deep in the message the text read starts.
    explicit TreeBuilder(int outer_levels = 0) : m_outer_levels(outer_levels) { ++trees_begun_here; }

    json root;
    std::string error;

    bool null() override { return add(json(nullptr)); }
    bool boolean(bool b) override { return add(json(b)); }
    bool number_integer(number_integer_t n) override
    {
        if (n >= 0 && n <= 255 && collecting()) return take_byte(static_cast<std::uint8_t>(n));
        return add(json(n));
    }
    bool number_unsigned(number_unsigned_t n) override
    {
        if (n <= 255 && collecting()) return take_byte(static_cast<std::uint8_t>(n));
        return add(json(n));
    }
    bool number_float(number_float_t d, string_t const&) override { return add(json(d)); }
    bool string(string_t& s) override { return add(json(std::move(s))); }
    bool binary(binary_t& b) override { return add(json::binary(std::move(b))); }
    bool start_object(std::size_t) override { return enter(json::object(), false); }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(json::array(), true); }
    bool end_array() override { return leave(); }
    bool key(string_t& name) override
    {
        m_frames.back().key = std::move(name);
        return true;
    }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const& e) override
    {
        error = e.what();
        // "[json.exception.parse_error.101] parse error at ...": the page needs no class name,
        // and the text read ("; last read: '…'") is the page's own, not to be echoed anywhere.
        if (auto end = error.find("] "); error.starts_with("[json.exception.") && end != std::string::npos)
            error.erase(0, end + 2);
        if (auto read = error.find("; last read:"); read != std::string::npos) error.erase(read);
        return false;
    }

private:
    struct Frame {
        json* value;
        bool collecting;  // every element so far a byte: they wait in `bytes`
        std::vector<std::uint8_t> bytes;
        std::string key;
    };

    bool collecting() const { return !m_frames.empty() && m_frames.back().collecting; }

    bool take_byte(std::uint8_t b)
    {
        m_frames.back().bytes.push_back(b);
        return true;
    }

    // An array that turns out to hold something else takes its bytes as elements.
    static void spill(Frame& frame)
    {
        if (!frame.collecting) return;
        frame.collecting = false;
        auto& elements = frame.value->get_ref<json::array_t&>();
        elements.reserve(frame.bytes.size() + 1);
        for (std::uint8_t b : frame.bytes) elements.emplace_back(static_cast<std::uint64_t>(b));
        std::vector<std::uint8_t>().swap(frame.bytes);
    }

    json* place(json value)
    {
        if (m_frames.empty()) {
            root = std::move(value);
            return &root;
        }
        Frame& parent = m_frames.back();
        if (parent.value->is_object()) {
            json& slot = (*parent.value)[parent.key];
            slot = std::move(value);
            return &slot;
        }
        spill(parent);
        auto& elements = parent.value->get_ref<json::array_t&>();
        elements.push_back(std::move(value));
        return &elements.back();
    }

    bool add(json value)
    {
        place(std::move(value));
        return true;
    }

    bool enter(json value, bool array)
    {
        if (static_cast<int>(m_frames.size()) + m_outer_levels >= max_message_depth) {
            error = "nested too deeply";
            return false;
        }
        m_frames.push_back(Frame{place(std::move(value)), array, {}, {}});
        return true;
    }

    bool leave()
    {
        Frame& frame = m_frames.back();
        if (frame.collecting && !frame.bytes.empty()) *frame.value = json::binary(std::move(frame.bytes));
        m_frames.pop_back();
        return true;
    }

    int m_outer_levels;
    std::vector<Frame> m_frames;
};

int hex4(std::string_view text, std::size_t at)
{
    if (at + 4 > text.size()) return -1;
    int value = 0;
    for (std::size_t i = at; i < at + 4; ++i) {
        int const digit = hex_digit(text[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

// JSON.stringify writes a string's lone UTF-16 surrogate as a \ud800-style escape, which
// no UTF-8 text can hold: each becomes U+FFFD (an escape of the same length), as a lossy
// decoder would. Nothing is copied when there is none.
std::optional<std::string> lone_surrogates_replaced(std::string_view text)
{
    std::optional<std::string> fixed;
    std::size_t at = 0;
    while (at < text.size()) {
        auto const* found = static_cast<char const*>(std::memchr(text.data() + at, '\\', text.size() - at));
        if (!found) break;
        at = static_cast<std::size_t>(found - text.data());
        if (at + 1 >= text.size() || text[at + 1] != 'u') {
            at += 2;  // one escaped character, perhaps a backslash
            continue;
        }
        int const unit = hex4(text, at + 2);
        bool lone = unit >= 0xDC00 && unit <= 0xDFFF;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            bool const paired = at + 7 < text.size() && text[at + 6] == '\\' && text[at + 7] == 'u' &&
                                hex4(text, at + 8) >= 0xDC00 && hex4(text, at + 8) <= 0xDFFF;
            if (paired) {
                at += 12;
                continue;
            }
            lone = true;
        }
        if (lone) {
            if (!fixed) fixed.emplace(text);
            fixed->replace(at + 2, 4, "FFFD");
        }
        at += 6;
    }
    return fixed;
}

std::optional<Callbacks> both(std::optional<std::uint32_t> success, std::optional<std::uint32_t> error)
{
    if (success && error) return Callbacks{*success, *error};
    return std::nullopt;
}

// The head of a message: the top level's members of the head's names, the last of each
// counting, as the tree would hold them. Nested values are passed over, however deep, and
// nothing of them is kept: a message that is refused costs no tree.
class HeadScan final : public nlohmann::json_sax<json> {
public:
    // Views into the scan, which must outlive them.
    PageHead head() const
    {
        auto view = [](std::optional<std::string> const& s) { return s ? std::optional<std::string_view>(*s) : std::nullopt; };
        return PageHead{both(m_success, m_failure), view(m_command), view(m_key), view(m_page)};
    }

    bool null() override { return value(); }
    bool boolean(bool) override { return value(); }
    bool number_integer(number_integer_t n) override
    {
        return value(n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt);
    }
    bool number_unsigned(number_unsigned_t n) override { return value(n); }
    bool number_float(number_float_t, string_t const&) override { return value(); }
    bool string(string_t& s) override { return value(std::nullopt, &s); }
    bool binary(binary_t&) override { return value(); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override
    {
        if (m_depth == 1)
            m_member = name == "callback" ? Member::callback
                     : name == "error"    ? Member::error
                     : name == "cmd"      ? Member::command
                     : name == "key"      ? Member::key
                     : name == "page"     ? Member::page
                                          : Member::other;
        return true;
    }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) override { return false; }

private:
    enum class Member { other, callback, error, command, key, page };

    bool value(std::optional<std::uint64_t> number = std::nullopt, string_t* text = nullptr)
    {
        if (m_depth != 1 || !m_top_object) return true;
        auto string = [text] { return text ? std::optional<std::string>(std::move(*text)) : std::nullopt; };
        switch (m_member) {
        case Member::callback: m_success = callback_number(number); break;
        case Member::error: m_failure = callback_number(number); break;
        case Member::command: m_command = string(); break;
        case Member::key: m_key = string(); break;
        case Member::page: m_page = string(); break;
        case Member::other: break;
        }
        return true;
    }
    bool open(bool object)
    {
        if (m_depth == 0) m_top_object = object;
        value();
        ++m_depth;
        return true;
    }
    bool close()
    {
        --m_depth;
        return true;
    }

    std::optional<std::uint32_t> m_success, m_failure;
    std::optional<std::string> m_command, m_key, m_page;
    std::size_t m_depth = 0;
    bool m_top_object = false;
    Member m_member = Member::other;
};

// The page script writes every call in one shape, with fields in this order:
//   {"callback":1,"error":2,"cmd":"...","key":"...","page":"...","payload":<JSON>}
// Such a message is read field by field, and only its payload as JSON. Anything else, or
// anything this reader is not sure of, takes the general road, which gives the same call
// or the error.
class CommonForm {
public:
    explicit CommonForm(std::string_view text) : m_text(text) {}

    // The head, when the text starts in the page script's shape; the reading stops at the payload.
    std::optional<PageHead> head()
    {
        std::uint32_t success = 0, error = 0;
        std::string_view command, key, page;
        if (!literal("{\"callback\":") || !number(success) || !literal(",\"error\":") || !number(error) ||
            !literal(",\"cmd\":") || !plain_string(command) || !literal(",\"key\":") || !plain_string(key) ||
            !literal(",\"page\":") || !plain_string(page) || !literal(",\"payload\":"))
            return std::nullopt;
        return PageHead{Callbacks{success, error}, command, key, page};
    }

    // Whether the head read is the whole text's, without reading the payload: nothing after
    // it can be a member of a head's name (only a \u escape could spell one otherwise).
    bool head_is_final() const
    {
        std::string_view const rest = m_text.substr(m_at);
        if (rest.find("\\u") != std::string_view::npos) return false;
        for (std::string_view name : {"\"callback\"", "\"error\"", "\"cmd\"", "\"key\"", "\"page\""})
            if (rest.find(name) != std::string_view::npos) return false;
        return true;
    }

    // The call of an admitted head, or nothing when the general road must say.
    std::optional<PageCall> call(PageHead const& head)
    {
        if (m_text.size() <= m_at || m_text.back() != '}') return std::nullopt;
        std::string_view payload = m_text.substr(m_at, m_text.size() - 1 - m_at);
        // The JSON reader takes a NUL for the end of its text: here that would end the
        // payload, where in the whole message it ends the message too soon. It skips a byte
        // order mark at the start of its text, which in the whole message is no JSON.
        if (payload.find('\0') != std::string_view::npos || payload.starts_with("\xEF\xBB\xBF")) return std::nullopt;
        std::optional<std::string> const fixed = lone_surrogates_replaced(payload);
        if (fixed) payload = *fixed;
        TreeBuilder tree(1);
        if (!json::sax_parse(payload, &tree)) return std::nullopt;
        PageCall call;
        call.callbacks = *head.callbacks;
        call.command.assign(*head.command);
        call.key.assign(*head.key);
        call.page.assign(*head.page);
        call.payload = std::move(tree.root);
        return call;
    }

private:
    bool literal(std::string_view expected)
    {
        if (m_text.substr(m_at, expected.size()) != expected) return false;
        m_at += expected.size();
        return true;
    }

    // A callback number as JSON writes it: digits, no leading zero, within 32 bits.
    bool number(std::uint32_t& out)
    {
        std::uint64_t value = 0;
        std::size_t const start = m_at;
        while (m_at < m_text.size() && m_at - start <= 10 && m_text[m_at] >= '0' && m_text[m_at] <= '9')
            value = value * 10 + static_cast<std::uint64_t>(m_text[m_at++] - '0');
        std::size_t const digits = m_at - start;
        if (digits == 0 || digits > 10 || (digits > 1 && m_text[start] == '0')) return false;
        if (value > std::numeric_limits<std::uint32_t>::max()) return false;
        out = static_cast<std::uint32_t>(value);
        return true;
    }

    // Printable ASCII with nothing escaped: what the page script's command names, keys
    // and addresses are.
    bool plain_string(std::string_view& out)
    {
        if (!literal("\"")) return false;
        std::size_t const start = m_at;
        while (m_at < m_text.size()) {
            char const c = m_text[m_at];
            if (c == '"') {
                out = m_text.substr(start, m_at - start);
                ++m_at;
                return true;
            }
            if (c == '\\' || c < 0x20 || c > 0x7E) return false;
            ++m_at;
        }
        return false;
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

}  // namespace

std::expected<PageCall, FormError> read_page_call(std::string_view body, HeadCheck const& check, std::size_t limit)
{
    if (body.size() <= limit) {
        CommonForm form(body);
        if (auto head = form.head()) {
            if (auto refused = check ? check(*head) : std::nullopt) {
                if (form.head_is_final()) return std::unexpected(std::move(*refused));
            } else if (auto call = form.call(*head)) {
                return std::move(*call);
            }
        }
    }
    return detail::read_page_call_tree(body, check, limit);
}

namespace detail {

std::expected<PageCall, FormError> read_page_call_tree(std::string_view body, HeadCheck const& check, std::size_t limit)
{
    // The page script writes the head first: of a message too big to read, only the start is read.
    bool const oversized = body.size() > limit;
    if (oversized) body = body.substr(0, 4096);
    std::optional<std::string> const fixed = lone_surrogates_replaced(body);
    if (fixed) body = *fixed;
    // The head's callback numbers answer a message that fails later, however deep it fails.
    HeadScan scan;
    json::sax_parse(body, &scan);
    PageHead const head = scan.head();
    if (auto refused = check ? check(head) : std::nullopt) return std::unexpected(std::move(*refused));
    if (oversized)
        return std::unexpected(
            FormError{head.callbacks, fmt::format("invalid message: larger than {} bytes", limit)});
    TreeBuilder tree;
    if (!json::sax_parse(body, &tree) || !tree.root.is_object()) {
        std::string reason = tree.error.empty() ? "not a JSON object" : tree.error;
        return std::unexpected(FormError{head.callbacks, "invalid message: " + reason});
    }
    if (!head.callbacks) return std::unexpected(FormError{std::nullopt, "invalid message: no callback numbers"});

    json& message = tree.root;
    PageCall call;
    call.callbacks = *head.callbacks;
    auto bad = [&call](std::string text) { return std::unexpected(FormError{call.callbacks, std::move(text)}); };
    for (auto [name, out] : {std::pair<char const*, std::string*>{"cmd", &call.command}, {"key", &call.key}, {"page", &call.page}}) {
        auto it = message.find(name);
        if (it == message.end() || !it->is_string()) return bad(fmt::format("invalid message: field `{}` is not a string", name));
        *out = std::move(it->get_ref<std::string&>());
    }
    if (auto bytes = message.find("bytes"); bytes != message.end()) {
        if (bytes->is_binary()) call.payload = std::move(static_cast<std::vector<std::uint8_t>&>(bytes->get_binary()));
        else if (bytes->is_array() && bytes->empty()) call.payload = std::vector<std::uint8_t>();
        else return bad("invalid message: field `bytes` is not a byte array");
    } else if (auto payload = message.find("payload"); payload != message.end()) {
        call.payload = std::move(*payload);
    } else {
        return bad("invalid message: no field `payload`");
    }
    if (auto blobs = message.find("blobs"); blobs != message.end()) {
        auto const* payload = std::get_if<json>(&call.payload);
        if (!blobs->is_array() || !payload || !payload->is_object())
            return bad("invalid message: field `blobs` is not a list of attached byte arrays");
        for (auto const& blob : *blobs) {
            auto const key = blob.is_object() ? blob.find("key") : blob.end();
            auto const length = blob.is_object() ? blob.find("length") : blob.end();
            if (!blob.is_object() || key == blob.end() || !key->is_string() || length == blob.end() ||
                !unsigned_of(*length))
                return bad("invalid message: field `blobs` is not a list of attached byte arrays");
            call.attached.push_back(Attached{key->get<std::string>(), static_cast<std::size_t>(*unsigned_of(*length))});
        }
    }
    return call;
}

std::uint64_t trees_begun() { return trees_begun_here; }

}  // namespace detail

std::expected<void, FormError> attach_bytes(PageCall& call, std::vector<std::uint8_t>* attachment)
{
    std::size_t left = attachment ? attachment->size() : 0;
    bool fits = true;
    for (auto const& a : call.attached) {
        fits = fits && a.length <= left;
        if (fits) left -= a.length;
    }
    if (!fits || left != 0)
        return std::unexpected(FormError{call.callbacks, "invalid message: the attached bytes do not match field `blobs`"});
    if (call.attached.empty()) return {};
    auto& payload = std::get<json>(call.payload);
    if (call.attached.size() == 1) {
        payload[call.attached.front().key] = json::binary(std::move(*attachment));
        return {};
    }
    std::size_t offset = 0;
    for (auto const& a : call.attached) {
        auto const first = attachment->begin() + static_cast<std::ptrdiff_t>(offset);
        payload[a.key] = json::binary(std::vector<std::uint8_t>(first, first + static_cast<std::ptrdiff_t>(a.length)));
        offset += a.length;
    }
    return {};
}

}  // namespace fw
