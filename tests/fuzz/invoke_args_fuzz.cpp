// The page commands' argument taking: a string or a byte sequence is taken exactly when
// the arguments hold one under the key, with the value unchanged; every refusal carries
// the framework's "invalid args" text for that key and command, and nothing throws.
// Input: the key, a line feed, then the arguments as JSON text; a first byte "#" makes
// them a raw byte payload instead.
#include "framework/ipc/invoke.h"

#include "fuzz_support.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace {

using nlohmann::json;
using velmo::fuzz::check;

void check_refusal(fw::Error const& error, std::string const& key)
{
    std::string const head = "invalid args `" + key + "` for command `save_export`: ";
    check(error.message.starts_with(head), "a refusal names the key and the command");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    std::string_view input = velmo::fuzz::text_of(data, size);
    bool const raw = input.starts_with('#');
    if (raw) input.remove_prefix(1);
    std::size_t const cut = input.find('\n');
    if (cut == std::string_view::npos) return 0;
    std::string const key(input.substr(0, cut));
    std::string_view const body = input.substr(cut + 1);

    // Argument taking never looks at the calling web view.
    fw::InvokeMessage message{fw::WebviewRef{"main", "main", fw::AppHandle(nullptr)}, "save_export", json(), {}};
    if (raw) {
        message.payload = std::vector<std::uint8_t>(body.begin(), body.end());
    } else {
        // Arguments reach the command as the channel's JSON reader left them.
        json args = json::parse(body, nullptr, false);
        if (args.is_discarded()) return 0;
        message.payload = std::move(args);
    }
    json const* value = nullptr;
    if (auto const* args = std::get_if<json>(&message.payload); args && args->is_object())
        if (auto it = args->find(key); it != args->end()) value = &*it;

    auto const text = fw::arg_string(message, key);
    check(text.has_value() == (value && value->is_string()), "a string is taken exactly when one is there");
    if (text) check(*text == value->get<std::string>(), "the string is taken unchanged");
    else check_refusal(text.error(), key);

    bool is_bytes = value && value->is_array();
    std::vector<std::uint8_t> expected;
    for (std::size_t i = 0; is_bytes && i < value->size(); ++i) {
        json const& element = (*value)[i];
        is_bytes = element.is_number_integer() && !element.is_number_float() && element >= 0 && element <= 255;
        if (is_bytes) expected.push_back(static_cast<std::uint8_t>(element.get<int>()));
    }
    auto const bytes = fw::arg_bytes(message, key);
    check(bytes.has_value() == is_bytes, "bytes are taken exactly when a sequence of 0..255 is there");
    if (bytes) check(*bytes == expected, "the bytes are taken unchanged");
    else check_refusal(bytes.error(), key);
    return 0;
}
