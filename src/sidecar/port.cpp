#include "sidecar/port.h"

#include "framework/base/paths.h"
#include "framework/posix/read_small.h"
#include "framework/posix/tcp.h"

#include <string>
#include <thread>

namespace velmo {

namespace {

bool is_valid_utf8(std::string_view text) { return fw::lossy_utf8(text) == text; }

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The code point that starts at `text[i]` (valid UTF-8) and its length.
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i)
{
    auto const b = [&](std::size_t k) { return static_cast<char32_t>(static_cast<unsigned char>(text[i + k])); };
    char32_t const lead = b(0);
    if (lead < 0x80) return {lead, 1};
    if (lead < 0xE0) return {((lead & 0x1F) << 6) | (b(1) & 0x3F), 2};
    if (lead < 0xF0) return {((lead & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F), 3};
    return {((lead & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F), 4};
}

std::string_view trim_white_space(std::string_view text)
{
    while (!text.empty()) {
        auto const [c, length] = decode_at(text, 0);
        if (!is_white_space(c)) break;
        text.remove_prefix(length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!is_white_space(decode_at(text, start).first)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

}  // namespace

std::optional<std::uint16_t> parse_port(std::string_view content)
{
    if (!is_valid_utf8(content)) return std::nullopt;
    std::string_view digits = trim_white_space(content);
    if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char const c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    if (value == 0) return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::optional<std::uint16_t> try_announced_port(std::filesystem::path const& port_file)
{
    // A FIFO, a device or a huge file in its place fails the try instead of blocking
    // the wait or filling memory.
    auto const content = fw::posix::read_small_regular_file(port_file, max_port_file_size);
    if (!content) return std::nullopt;
    auto const port = parse_port(*content);
    if (!port || !fw::posix::probe_loopback(*port)) return std::nullopt;
    return port;
}

std::uint16_t wait_for_port(std::filesystem::path const& port_file, std::chrono::milliseconds limit)
{
    auto const deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto port = try_announced_port(port_file)) return *port;
        if (std::chrono::steady_clock::now() >= deadline) return fallback_port;
        std::this_thread::sleep_for(port_retry_pause);
    }
}

}  // namespace velmo
