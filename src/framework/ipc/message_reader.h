#pragma once
// Reads one page message of the channel's form:
//   {"callback": n, "error": n, "cmd": "...", "key": "...", "page": "...", "payload": <JSON>}
// or with "bytes": [0..255, ...] in place of "payload" for a raw byte payload.
// Every array of byte values (integers 0 to 255) in the message is held as one byte
// string (a JSON binary value), not as a node per element: a page's export of many
// megabytes costs its bytes, not sixteen times them.

#include "framework/base/error.h"
#include "framework/ipc/invoke.h"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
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

// A message not in the channel's form, or one its head check refused; it is answered when
// its callbacks could be read.
struct FormError {
    std::optional<Callbacks> callbacks;
    std::string text;
};

// The fields the channel checks before anything of the payload is built, each as the
// message's top level holds it (the last of a name counting, as in the whole message);
// absent when not there or not of its type. The texts live as long as the reading.
struct PageHead {
    std::optional<Callbacks> callbacks;
    std::optional<std::string_view> command;
    std::optional<std::string_view> key;
    std::optional<std::string_view> page;
};

// Nothing to admit the message's head; else the error the message ends with: dropped when
// it names no callbacks, answered through them otherwise. A refused message is read no
// further: nothing of its payload is built.
using HeadCheck = std::function<std::optional<FormError>(PageHead const&)>;

// Never throws, whatever the text. A lone UTF-16 surrogate escape is read as U+FFFD. With a
// check, the message's head is read first, without its payload, and the rest only once the
// check admits it; a head is found whatever the nesting of what it skips. The check may be
// asked more than once; the head it is handed last is the call's own. A text longer than
// `limit` is refused (tests give a smaller one than the channel's).
std::expected<PageCall, FormError> read_page_call(std::string_view body, HeadCheck const& check = {},
                                                  std::size_t limit = max_message_size);

namespace detail {
// The general road of read_page_call, which reads any text as one JSON tree; what the
// page script's own form gives must not differ from it (the fuzz target checks).
std::expected<PageCall, FormError> read_page_call_tree(std::string_view body, HeadCheck const& check = {},
                                                       std::size_t limit = max_message_size);
// How many message trees the readings on this thread have begun to build: tests and the
// fuzz target check that a refused message builds none.
std::uint64_t trees_begun();
}  // namespace detail

// Puts the bytes that came beside the text into the payload under their keys, as the byte
// strings the reader makes of byte arrays; `attachment` may be moved from. The error when
// they do not add up to what the message says.
std::expected<void, FormError> attach_bytes(PageCall& call, std::vector<std::uint8_t>* attachment);

}  // namespace fw
