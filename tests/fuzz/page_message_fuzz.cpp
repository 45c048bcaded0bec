// The page channel's message reader with its key, document, origin and authority steps, on
// an application of the test backend with the shell's own authority. Nothing is answered
// unless the key the message's top level holds (the last "key" string before any fault,
// however deep what stands around it) is this run's: any other message gets exactly one
// logged drop and builds no tree. A message with the key whose callback numbers can be read
// gets exactly one answer, to one of them, or, when it fails the document step, one logged
// drop; one with the key and no readable callbacks gets one logged drop. A call that the
// authority refuses ("Command … not allowed by ACL" while the page's server is this user's)
// builds no tree, whatever its payload, unless members after the payload change the head of
// the page script's form (as no page script writes). Every answer is a well-formed script,
// and the reader's quick road for the page script's own form reads every text as its general
// road does, with and without a check of the head (which drops some heads and answers
// others); neither begins a tree before its check admits a head, and each hands the check,
// last, the head of the call it reads. Input: a byte that picks the
// sending page, the window and whether the page's server is this user's, then the message;
// "@KEY@" in it stands for this run's invocation key and "@PAGE@" for the sending page's
// address.
#include "context/app_context.h"
#include "context/asset_table.h"

#include "framework/app_core.h"
#include "framework/builder.h"
#include "framework/console.h"
#include "framework/ipc/message_reader.h"
#include "framework/testing/test_backend.h"

#include "fuzz_support.h"

#include <nlohmann/json.hpp>
#include <sanitizer/common_interface_defs.h>

#include <sys/mman.h>
#include <unistd.h>

#include <fmt/format.h>

#include <array>
#include <optional>

namespace {

using nlohmann::json;
using velmo::fuzz::check;

constexpr std::array<std::string_view, 8> pages{
    "http://127.0.0.1:45321/", "app://localhost/index.html", "https://example.com/", "not a url",
    "http://localhost:8080/x?y#z", "", "http://127.0.0.1:45321/other", "file:///tmp/x",
};
constexpr std::string_view drop_prefix = "velmo: dropped a page message: ";

// The channel logs a drop on standard error; a memory file stands in for it during a
// call. Sanitizer reports keep going to the real stream.
class ErrorCapture {
public:
    ErrorCapture() : m_file(memfd_create("velmo-fuzz-stderr", 0)), m_stderr(dup(2))
    {
        check(m_file >= 0 && m_stderr >= 0, "standard error can be captured");
        __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(m_stderr)));
    }

    template<typename F>
    std::string during(F&& f)
    {
        std::fflush(stderr);
        (void)ftruncate(m_file, 0);
        (void)lseek(m_file, 0, SEEK_SET);
        dup2(m_file, 2);
        f();
        std::fflush(stderr);
        dup2(m_stderr, 2);
        std::string text(static_cast<std::size_t>(lseek(m_file, 0, SEEK_END)), '\0');
        if (!text.empty()) check(pread(m_file, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()), "read back");
        return text;
    }

private:
    int m_file;
    int m_stderr;
};

struct Fixture {
    Fixture()
    {
        auto backend = std::make_unique<fw::testing::TestBackend>();
        record = backend->record();
        fw::Builder builder(std::move(backend));
        // Answers at once; a command starting with "x" is not taken, so "not found" follows.
        builder.invoke_handler([](fw::Invoke call) {
            if (call.message.command.starts_with('x')) return false;
            call.resolver.resolve(call.message.command);
            return true;
        });
        auto built = std::move(builder).build(velmo::build_app_context(velmo::build_asset_table()));
        check(built.has_value(), "the application builds");
        app.emplace(std::move(*built));
        fw::core_of(app->handle()).page_server = [this](std::string_view) {
            return fw::LoopbackCheck{ours ? fw::LoopbackServer::ThisUser : fw::LoopbackServer::Nobody, 0};
        };
        check(app->start({}).has_value(), "the application starts");
        // Every drop is written here, to be counted; the bound has tests of its own.
        fw::dropped_message_lines().set_limits({1, {}});
    }
    std::shared_ptr<fw::testing::TestRecord> record;
    std::optional<fw::App> app;
    // Whether a loopback page's server is this user's, for the call under way.
    bool ours = true;
    ErrorCapture capture;
};

std::string replace_all(std::string text, std::string_view what, std::string_view with)
{
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// The callback numbers and the key of a text's top-level object that came before a fault,
// the last of each name counting, however deep the values around them, as a reader that
// reads as it goes sees them.
class PrefixScan final : public nlohmann::json_sax<json> {
public:
    std::optional<std::uint64_t> success, error;
    std::optional<std::string> invocation_key;

    bool null() override { return value(std::nullopt); }
    bool boolean(bool) override { return value(std::nullopt); }
    bool number_integer(number_integer_t n) override
    {
        return value(n >= 0 ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(n)) : std::nullopt);
    }
    bool number_unsigned(number_unsigned_t n) override { return value(n); }
    bool number_float(number_float_t, string_t const&) override { return value(std::nullopt); }
    bool string(string_t& s) override { return value(std::nullopt, &s); }
    bool binary(binary_t&) override { return value(std::nullopt); }
    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& name) override
    {
        if (m_stack.size() == 1) m_key = name;
        return true;
    }
    bool parse_error(std::size_t, std::string const&, nlohmann::detail::exception const&) override { return false; }

private:
    bool value(std::optional<std::uint64_t> n, std::string const* text = nullptr)
    {
        if (m_stack.size() == 1 && m_stack.back()) {
            if (m_key == "callback") success = n;
            if (m_key == "error") error = n;
            if (m_key == "key") invocation_key = text ? std::optional<std::string>(*text) : std::nullopt;
        }
        return true;
    }
    bool open(bool object)
    {
        value(std::nullopt);
        m_stack.push_back(object);
        return true;
    }
    bool close()
    {
        m_stack.pop_back();
        return true;
    }
    std::vector<bool> m_stack;  // true for an object
    std::string m_key;
};

std::optional<std::pair<std::uint32_t, std::uint32_t>> callbacks_before_the_fault(std::string const& text)
{
    PrefixScan scan;
    json::sax_parse(text, &scan);
    if (!scan.success || !scan.error || *scan.success > 0xFFFFFFFFull || *scan.error > 0xFFFFFFFFull) return std::nullopt;
    return std::pair{static_cast<std::uint32_t>(*scan.success), static_cast<std::uint32_t>(*scan.error)};
}

// The text with every lone surrogate escape as U+FFFD's (which says nothing about its
// callback numbers or its key).
std::string lone_surrogates_replaced(std::string text)
{
    bool in_string = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!in_string) {
            in_string = text[i] == '"';
        } else if (text[i] == '"') {
            in_string = false;
        } else if (text[i] == '\\') {
            if (text.compare(i + 1, 1, "u") == 0 && i + 6 <= text.size()) {
                std::string const hex = text.substr(i + 2, 4);
                if (hex.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos) {
                    unsigned long const unit = std::stoul(hex, nullptr, 16);
                    if (unit >= 0xD800 && unit <= 0xDFFF) text.replace(i + 2, 4, "FFFD");
                }
            }
            ++i;
        }
    }
    return text;
}

// The key the text's top level holds, however deep its values.
std::optional<std::string> key_read(std::string const& text)
{
    PrefixScan scan;
    json::sax_parse(text, &scan);
    return scan.invocation_key;
}

// The callback numbers, read leniently, of a text whose lone surrogates are replaced.
std::optional<std::pair<std::uint32_t, std::uint32_t>> readable_callbacks(std::string const& text)
{
    json const message = json::parse(text, nullptr, false);
    if (message.is_discarded()) return callbacks_before_the_fault(text);
    if (!message.is_object()) return std::nullopt;
    auto number = [&](char const* name) -> std::optional<std::uint32_t> {
        auto it = message.find(name);
        if (it == message.end() || !it->is_number_integer() || *it < 0 || *it > 0xFFFFFFFFull) return std::nullopt;
        return it->get<std::uint32_t>();
    };
    auto const success = number("callback"), error = number("error");
    if (!success || !error) return std::nullopt;
    return std::pair{*success, *error};
}

// Whether a call read is of the head `head`.
bool call_of(fw::PageCall const& call, fw::PageHead const& head)
{
    return head.callbacks && head.callbacks->success == call.callbacks.success &&
           head.callbacks->error == call.callbacks.error && head.command == call.command && head.key == call.key &&
           head.page == call.page;
}

bool same_reading(std::expected<fw::PageCall, fw::FormError> const& a, std::expected<fw::PageCall, fw::FormError> const& b)
{
    auto same_callbacks = [](std::optional<fw::Callbacks> const& x, std::optional<fw::Callbacks> const& y) {
        return x.has_value() == y.has_value() && (!x || (x->success == y->success && x->error == y->error));
    };
    if (a.has_value() != b.has_value()) return false;
    if (!a) return a.error().text == b.error().text && same_callbacks(a.error().callbacks, b.error().callbacks);
    if (a->attached.size() != b->attached.size()) return false;
    for (std::size_t i = 0; i < a->attached.size(); ++i)
        if (a->attached[i].key != b->attached[i].key || a->attached[i].length != b->attached[i].length) return false;
    return same_callbacks(a->callbacks, b->callbacks) && a->command == b->command && a->key == b->key &&
           a->page == b->page && a->payload == b->payload;
}

// A refusal that names the whole head it was given.
std::string refusal(fw::PageHead const& head)
{
    std::string text = head.callbacks ? fmt::format("{},{}", head.callbacks->success, head.callbacks->error) : "-";
    for (auto const* field : {&head.command, &head.key, &head.page})
        text += *field ? fmt::format(" {}:{}", (*field)->size(), **field) : std::string(" -");
    return text;
}

std::size_t count(std::string_view text, std::string_view what)
{
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0) return 0;
    static Fixture fixture;
    std::string_view const page = pages[data[0] & 7];
    std::string const window = data[0] & 8 ? "second" : "main";
    fixture.ours = !(data[0] & 16);
    std::string body(velmo::fuzz::text_of(data + 1, size - 1));
    std::string const& run_key = fw::core_of(fixture.app->handle()).channel.invocation_key();
    body = replace_all(std::move(body), "@KEY@", run_key);
    body = replace_all(std::move(body), "@PAGE@", page);
    // The reader's road for the page script's own form reads as its general one, and gives
    // a check of the head the same head: one that drops a head without the key and answers
    // one of a dialog command, as the authority would. Neither road begins a tree before its
    // check has admitted a head, and a call read is of the head checked last.
    std::optional<fw::PageHead> last;  // as the check last saw it, with texts of its own
    std::string last_command, last_key, last_page;
    std::vector<std::string> heads;  // every head checked, as refusal() names it
    bool admitted = false;
    auto const by_key = [&](fw::PageHead const& head) -> std::optional<fw::FormError> {
        auto keep = [](std::optional<std::string_view> view, std::string& text) {
            if (view) text.assign(*view);
            return view ? std::optional<std::string_view>(text) : std::nullopt;
        };
        last = fw::PageHead{head.callbacks, keep(head.command, last_command), keep(head.key, last_key),
                            keep(head.page, last_page)};
        heads.push_back(refusal(head));
        if (head.key != run_key) return fw::FormError{std::nullopt, refusal(head)};
        if (head.command && head.command->starts_with("plugin:dialog")) return fw::FormError{head.callbacks, refusal(head)};
        admitted = true;
        return std::nullopt;
    };
    check(same_reading(fw::read_page_call(body), fw::detail::read_page_call_tree(body)), "both roads read alike");
    std::uint64_t trees = fw::detail::trees_begun();
    auto const quick = fw::read_page_call(body, by_key);
    check(admitted || fw::detail::trees_begun() == trees, "the quick road begins no tree for a refused head");
    check(!quick || (last && call_of(*quick, *last)), "the quick road's call is of the head it last checked");
    // The quick road reads the page script's form of the head first; when members after the
    // payload change it (only a text written by hand can hold them), it has read that payload
    // by the time the general road finds them.
    bool const head_changed = heads.size() == 2 && heads[0].substr(heads[0].find(' ')) != heads[1].substr(heads[1].find(' '));
    admitted = false;
    trees = fw::detail::trees_begun();
    auto const general = fw::detail::read_page_call_tree(body, by_key);
    check(admitted || fw::detail::trees_begun() == trees, "the general road begins no tree for a refused head");
    check(!general || (last && call_of(*general, *last)), "the general road's call is of the head it last checked");
    check(same_reading(quick, general), "both roads read the same head");

    std::vector<std::string> scripts;
    std::uint64_t const trees_before = fw::detail::trees_begun();
    std::string const log = fixture.capture.during([&] {
        fixture.record->delegate->page_message(fw::PageMessage{window, window, page, body},
                                               [&scripts](std::string script) { scripts.push_back(std::move(script)); });
    });
    bool const built = fw::detail::trees_begun() != trees_before;
    // Lines, each a drop (a drop line may quote the page's command, prefix and all).
    std::size_t const drops = count(log, "\n");
    check(log.empty() || (log.starts_with(drop_prefix) && log.ends_with("\n") &&
                          count(log, "\n") == count(log, std::string("\n") + std::string(drop_prefix)) + 1),
          "the channel writes nothing but drop lines");

    // window.__velmo.answer([<callback>,<JSON>]);
    constexpr std::string_view head = "window.__velmo.answer([";
    std::vector<std::uint32_t> answered;
    bool refused = false;  // answered as the authority refuses
    for (std::string_view script : scripts) {
        check(script.starts_with(head) && script.ends_with("]);"), "an answer is a call of the page's answer function");
        script = script.substr(head.size(), script.size() - head.size() - 3);
        std::size_t const comma = script.find(',');
        check(comma != std::string_view::npos && comma > 0 && comma <= 10 &&
                  script.substr(0, comma).find_first_not_of("0123456789") == std::string_view::npos,
              "an answer names its callback");
        json const value = json::parse(script.substr(comma + 1), nullptr, false);
        check(!value.is_discarded(), "an answer's value is JSON");
        refused = refused || (value.is_string() && value.get_ref<std::string const&>().starts_with("Command ") &&
                              value.get_ref<std::string const&>().ends_with(" not allowed by ACL"));
        unsigned long long const callback = std::stoull(std::string(script.substr(0, comma)));
        check(callback <= 0xFFFFFFFFull, "a callback number fits 32 bits");
        answered.push_back(static_cast<std::uint32_t>(callback));
    }

    // Only the owner check of a loopback page's server refuses after the payload is read.
    check(!refused || !built || !fixture.ours || head_changed, "a call the authority refuses builds no tree");

    std::string const fixed = lone_surrogates_replaced(body);
    if (key_read(fixed) != run_key) {
        check(answered.empty() && drops == 1 && log.substr(drop_prefix.size()).starts_with("a call of `"),
              "a message without this run's key is dropped once, unanswered");
        check(!built || head_changed, "a message without this run's key builds no tree");
        return 0;
    }
    auto const callbacks = readable_callbacks(fixed);
    if (!callbacks) {
        check(answered.empty() && drops == 1, "a message without readable callbacks is dropped once, unanswered");
        return 0;
    }
    if (answered.size() + drops != 1 || (answered.empty() && !log.substr(drop_prefix.size()).starts_with("a call of `")))
        std::fprintf(stderr, "the channel said: %s\n", log.c_str());
    check(answered.size() + drops == 1, "a message with readable callbacks has exactly one outcome");
    if (!answered.empty())
        check(answered[0] == callbacks->first || answered[0] == callbacks->second, "the answer goes to its callbacks");
    else
        check(log.substr(drop_prefix.size()).starts_with("a call of `"), "only the document step drops a keyed call");
    return 0;
}
