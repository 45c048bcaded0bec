#include "framework/posix/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fw::posix {

ReadFn read_fd(int fd)
{
    return [fd](std::span<std::uint8_t> buffer) -> Result<std::size_t> {
        for (;;) {
            ssize_t const n = ::read(fd, buffer.data(), buffer.size());
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(os_error(errno));
        }
    };
}

Result<std::optional<std::vector<std::uint8_t>>> LineReader::next()
{
    std::vector<std::uint8_t> line;
    for (;;) {
        if (m_pos == m_end) {
            std::size_t const n = FW_TRY(m_read(m_buffer));
            if (n == 0) {
                if (line.empty()) return std::nullopt;
                return line;
            }
            m_pos = 0;
            m_end = n;
        }
        auto const held_begin = m_buffer.begin() + static_cast<std::ptrdiff_t>(m_pos);
        auto const held_end = m_buffer.begin() + static_cast<std::ptrdiff_t>(m_end);
        auto cut = std::find(held_begin, held_end, std::uint8_t{'\n'});
        if (cut == held_end) cut = std::find(held_begin, held_end, std::uint8_t{'\r'});
        auto const room = static_cast<std::ptrdiff_t>(max_line - line.size());
        if (cut == held_end || cut - held_begin >= room) {
            auto const take = std::min(held_end - held_begin, room);
            line.insert(line.end(), held_begin, held_begin + take);
            m_pos += static_cast<std::size_t>(take);
            if (line.size() == max_line) return line;
            continue;
        }
        line.insert(line.end(), held_begin, cut + 1);
        m_pos += static_cast<std::size_t>(cut + 1 - held_begin);
        return line;
    }
}

}  // namespace fw::posix
