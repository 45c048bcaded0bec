#include "framework/posix/hand_over.h"

#include "framework/base/paths.h"
#include "framework/posix/restart.h"

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace fw::posix {

namespace {

char const* const key_args = "args";
char const* const key_cwd = "cwd";
char const* const key_token = "activation_token";

std::string activation_token_from_env()
{
    for (char const* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        if (char const* value = std::getenv(name); value && *value) return value;
    }
    return {};
}

}  // namespace

std::string encode_hand_over(HandOver const& message)
{
    nlohmann::json args = nlohmann::json::array();
    for (auto const& arg : message.args) args.push_back(lossy_utf8(arg));
    nlohmann::json object = {{key_args, std::move(args)}, {key_cwd, lossy_utf8(message.cwd)}};
    if (!message.activation_token.empty()) object[key_token] = lossy_utf8(message.activation_token);
    return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<HandOver> decode_hand_over(std::string_view bytes)
{
    auto const json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object()) return std::nullopt;
    auto const args = json.find(key_args);
    auto const cwd = json.find(key_cwd);
    if (args == json.end() || !args->is_array() || cwd == json.end() || !cwd->is_string()) return std::nullopt;

    HandOver message;
    for (auto const& arg : *args) {
        if (!arg.is_string()) return std::nullopt;
        message.args.push_back(arg.get<std::string>());
    }
    message.cwd = cwd->get<std::string>();
    if (auto const token = json.find(key_token); token != json.end()) {
        if (!token->is_string()) return std::nullopt;
        message.activation_token = token->get<std::string>();
    }
    return message;
}

HandOver this_process_hand_over()
{
    HandOver message;
    message.args = command_line();
    std::error_code ec;
    auto const cwd = std::filesystem::current_path(ec);
    if (!ec) message.cwd = path_to_text(cwd);
    message.activation_token = activation_token_from_env();
    return message;
}

}  // namespace fw::posix
