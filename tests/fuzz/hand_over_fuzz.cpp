// The single-instance hand-over message. Read side: whatever the bytes, a message that
// reads is one that its own encoding reads back to. Write side: any command line, folder
// and token (not necessarily UTF-8) survive the trip, each invalid sequence as U+FFFD.
// The first byte picks the side; on the write side "\0" separates the fields.
#include "framework/base/paths.h"
#include "framework/posix/hand_over.h"

#include "fuzz_support.h"

#include <vector>

namespace {

using fw::posix::HandOver;
using velmo::fuzz::check;

HandOver fields_of(std::string_view bytes)
{
    std::vector<std::string> fields;
    for (;;) {
        std::size_t const cut = bytes.find('\0');
        fields.emplace_back(bytes.substr(0, cut));
        if (cut == std::string_view::npos) break;
        bytes.remove_prefix(cut + 1);
    }
    HandOver message;
    message.cwd = fields.front();
    if (fields.size() > 1) message.activation_token = fields[1];
    for (std::size_t i = 2; i < fields.size(); ++i) message.args.push_back(fields[i]);
    return message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0) return 0;
    std::string_view const bytes = velmo::fuzz::text_of(data + 1, size - 1);
    if (data[0] & 1) {
        HandOver const sent = fields_of(bytes);
        auto const got = fw::posix::decode_hand_over(fw::posix::encode_hand_over(sent));
        check(got.has_value(), "an encoded message reads back");
        HandOver expected;
        for (auto const& arg : sent.args) expected.args.push_back(fw::lossy_utf8(arg));
        expected.cwd = fw::lossy_utf8(sent.cwd);
        expected.activation_token = fw::lossy_utf8(sent.activation_token);
        check(*got == expected, "the message arrives as sent, invalid UTF-8 replaced");
        return 0;
    }
    auto const message = fw::posix::decode_hand_over(bytes);
    if (!message) return 0;
    for (auto const* text : {&message->cwd, &message->activation_token})
        check(fw::lossy_utf8(*text) == *text, "a message that reads holds valid UTF-8");
    check(fw::posix::decode_hand_over(fw::posix::encode_hand_over(*message)) == message,
          "a message that reads is read back alike from its own encoding");
    return 0;
}
