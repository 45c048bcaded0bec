#include "framework/ipc/invoke.h"

#include <fmt/format.h>

namespace fw {

InvokeResolver::InvokeResolver(std::string command, std::uint32_t success_callback, std::uint32_t error_callback,
                               Deliver deliver)
    : m_state(std::make_shared<State>(std::move(command), success_callback, error_callback, std::move(deliver)))
{
}

void InvokeResolver::answer(bool ok, nlohmann::json value) const
{
    // The first caller delivers; any other returns at once (a once_flag would cost every
    // call a futex wake).
    if (m_state->answered.exchange(true)) return;
    if (m_state->deliver) m_state->deliver(ok, std::move(value));
}

bool InvokeResolver::answered() const
{
    return m_state->answered.load();
}

void InvokeResolver::respond(Result<nlohmann::json> result) const
{
    if (result) resolve(std::move(*result));
    else reject(result.error().message);
}

namespace {

// A float always shows that it is one: 1.0, not 1.
std::string float_text(double d)
{
    std::string text = fmt::format("{}", d);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

// How the JSON reader names a value it did not expect.
std::string describe(nlohmann::json const& value)
{
    switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float: return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case nlohmann::json::value_t::string:
        return fmt::format("string {}", value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "value";
    }
}

Error arg_error(InvokeMessage const& message, std::string_view key, std::string const& detail)
{
    return Error{fmt::format("invalid args `{}` for command `{}`: {}", key, message.command, detail)};
}

// The value of `key` in the call's JSON arguments; `Message` may be const or not.
template<typename Message>
auto arg_value(Message& message, std::string_view key) -> Result<decltype(&std::get<nlohmann::json>(message.payload))>
{
    if (std::holds_alternative<std::vector<std::uint8_t>>(message.payload))
        return std::unexpected(arg_error(
            message, key,
            fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload",
                        message.command, key)));
    auto& json = std::get<nlohmann::json>(message.payload);
    if (json.is_object()) {
        if (auto it = json.find(key); it != json.end()) return &*it;
    }
    return std::unexpected(
        arg_error(message, key, fmt::format("command {} missing required key {}", message.command, key)));
}

}  // namespace

Result<std::string> arg_string(InvokeMessage const& message, std::string_view key)
{
    auto const* value = FW_TRY(arg_value(message, key));
    if (!value->is_string())
        return std::unexpected(arg_error(message, key, fmt::format("invalid type: {}, expected a string", describe(*value))));
    return value->get<std::string>();
}

Result<std::vector<std::uint8_t>> arg_bytes(InvokeMessage& message, std::string_view key)
{
    nlohmann::json* value = FW_TRY(arg_value(message, key));
    // The channel's reader holds a byte array as one byte string: taken as it is.
    if (value->is_binary()) return std::move(static_cast<std::vector<std::uint8_t>&>(value->get_binary()));
    if (!value->is_array())
        return std::unexpected(
            arg_error(message, key, fmt::format("invalid type: {}, expected a sequence", describe(*value))));
    std::vector<std::uint8_t> bytes;
    bytes.reserve(value->size());
    for (auto const& element : *value) {
        if (element.is_number_unsigned() || element.is_number_integer()) {
            bool const in_range = element.is_number_unsigned() ? element.get<std::uint64_t>() <= 255
                                                                : element.get<std::int64_t>() >= 0 &&
                                                                      element.get<std::int64_t>() <= 255;
            if (!in_range)
                return std::unexpected(
                    arg_error(message, key, fmt::format("invalid value: {}, expected u8", describe(element))));
            bytes.push_back(static_cast<std::uint8_t>(element.get<std::int64_t>()));
        } else {
            return std::unexpected(arg_error(message, key, fmt::format("invalid type: {}, expected u8", describe(element))));
        }
    }
    return bytes;
}

}  // namespace fw
