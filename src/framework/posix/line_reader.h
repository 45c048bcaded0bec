#pragma once
// Cuts a byte stream into lines the way the sidecar's output is delivered: through a
// buffer of 8 KiB, a line ends after the first line feed held, else after the first
// carriage return held, else every held byte is kept and more is read. A line that
// reaches 1 MiB without a terminator is cut there and goes on as the next line, so one
// endless line neither takes all memory nor grows the log past its rotation.

#include "framework/base/error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

namespace fw::posix {

// Fills part of the buffer; 0 at the end of the stream.
using ReadFn = std::function<Result<std::size_t>(std::span<std::uint8_t>)>;

// read(2) on `fd`, an interrupted read repeated.
ReadFn read_fd(int fd);

class LineReader {
public:
    static constexpr std::size_t buffer_size = 8 * 1024;
    static constexpr std::size_t max_line = 1024 * 1024;

    explicit LineReader(ReadFn read) : m_read(std::move(read)) {}

    // The next line with its terminator; the last one may have none. Nothing at the
    // end of the stream; the read error otherwise (the bytes of an unfinished line are
    // dropped then).
    Result<std::optional<std::vector<std::uint8_t>>> next();

private:
    ReadFn m_read;
    std::array<std::uint8_t, buffer_size> m_buffer{};
    std::size_t m_pos = 0;
    std::size_t m_end = 0;
};

}  // namespace fw::posix
