#pragma once
// Reads one page message of the channel's form:
//   {"callback": n, "error": n, "cmd": "...", "key": "...", "page": "...", "payload": <JSON>}
// or with "bytes": [0..255, ...] in place of "payload" for a raw byte payload.
// Every array of byte values (integers 0 to 255) in the message is held as one byte
// string (a JSON binary value), not as a node per element: a page's export of many
// megabytes costs its bytes, not sixteen times them.

#include "framework/error.h"
#include "framework/invoke.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace fw {

// Large enough for a 64 MiB export written as a JSON array (about 230 MiB of text).
inline constexpr std::size_t max_message_size = 256 * 1024 * 1024;
inline constexpr int max_message_depth = 128;

struct Callbacks {
    std::uint32_t success = 0;
    std::uint32_t error = 0;
};

// A byte array of the payload that came beside the message's text.
struct Attached {
    std::string key;
    std::size_t length = 0;
};

struct PageCall {
    Callbacks callbacks;
    std::string command;
    std::string key;
    std::string page;
    InvokeBody payload;
    // From "blobs": [{"key": k, "length": n}, ...], in the order their bytes came.
    std::vector<Attached> attached;
};

// A message not in the channel's form; it is answered when its callbacks could be read.
struct FormError {
    std::optional<Callbacks> callbacks;
    std::string text;
};

// Never throws, whatever the text. A lone UTF-16 surrogate escape is read as U+FFFD.
std::expected<PageCall, FormError> read_page_call(std::string_view body);

namespace detail {
// The general road of read_page_call, which reads any text as one JSON tree; what the
// page script's own form gives must not differ from it (the fuzz target checks).
std::expected<PageCall, FormError> read_page_call_tree(std::string_view body);
}  // namespace detail

// Puts the bytes that came beside the text into the payload under their keys, as the byte
// strings the reader makes of byte arrays; `attachment` may be moved from. The error when
// they do not add up to what the message says.
std::expected<void, FormError> attach_bytes(PageCall& call, std::vector<std::uint8_t>* attachment);

}  // namespace fw
