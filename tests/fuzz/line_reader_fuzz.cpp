// The line cutter of the sidecar's output, fed in reads of every size: the lines join
// back into the stream, only the last may lack its terminator, and no line holds a line
// feed before its end. A stream that ends in a read error delivers a prefix of itself.
// Input: a byte with the number of read sizes (low nibble) and whether the stream ends
// in an error (top bit), that many two-byte sizes (used in turn), then the stream.
#include "framework/posix/line_reader.h"

#include "fuzz_support.h"

#include <algorithm>
#include <vector>

using velmo::fuzz::check;

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size)
{
    if (size == 0) return 0;
    std::size_t const count = data[0] & 0x0F;
    bool const ends_in_error = data[0] & 0x80;
    if (size < 1 + 2 * count) return 0;
    std::vector<std::size_t> reads;
    for (std::size_t i = 0; i < count; ++i)
        reads.push_back(1 + (static_cast<std::size_t>(data[1 + 2 * i]) << 8 | data[2 + 2 * i]) % 9000);
    if (reads.empty()) reads.push_back(fw::posix::LineReader::buffer_size);
    std::span<std::uint8_t const> const stream(data + 1 + 2 * count, size - 1 - 2 * count);

    std::size_t offered = 0, turn = 0;
    fw::posix::LineReader reader([&](std::span<std::uint8_t> buffer) -> fw::Result<std::size_t> {
        if (offered == stream.size() && ends_in_error) return fw::fail("read failed");
        std::size_t const n = std::min({reads[turn++ % reads.size()], buffer.size(), stream.size() - offered});
        std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(offered), n, buffer.begin());
        offered += n;
        return n;
    });

    std::vector<std::uint8_t> joined;
    bool last_unterminated = false;
    for (;;) {
        auto line = reader.next();
        if (!line) {
            check(ends_in_error, "only a failing read fails");
            check(joined.size() <= stream.size() && std::equal(joined.begin(), joined.end(), stream.begin()),
                  "the lines before a read error are the stream's start");
            return 0;
        }
        if (!*line) break;
        auto const& bytes = **line;
        check(!bytes.empty(), "no line is empty");
        check(!last_unterminated, "only the last line lacks a terminator");
        check(std::find(bytes.begin(), bytes.end() - 1, '\n') == bytes.end() - 1, "a line feed ends its line");
        last_unterminated = bytes.back() != '\n' && bytes.back() != '\r';
        joined.insert(joined.end(), bytes.begin(), bytes.end());
    }
    check(std::equal(joined.begin(), joined.end(), stream.begin(), stream.end()), "the lines join into the stream");
    return 0;
}
