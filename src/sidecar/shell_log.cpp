#include "sidecar/shell_log.h"

#include "framework/posix/append.h"
#include "framework/posix/private_dir.h"

#include <fmt/format.h>

#include <mutex>
#include <system_error>

namespace velmo {

namespace {

struct CivilDate {
    std::int64_t year;
    std::int64_t month;
    std::int64_t day;
};

CivilDate civil_from_days(std::int64_t days)
{
    std::int64_t const z = days + 719468;
    std::int64_t const era = (z >= 0 ? z : z - 146096) / 146097;
    std::int64_t const doe = z - era * 146097;
    std::int64_t const yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    std::int64_t const doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    std::int64_t const mp = (5 * doy + 2) / 153;
    std::int64_t const day = doy - (153 * mp + 2) / 5 + 1;
    std::int64_t const month = doy < 306 ? mp + 3 : mp - 9;
    std::int64_t const year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

}  // namespace

std::int64_t unix_seconds(std::chrono::system_clock::time_point now)
{
    auto const seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    return seconds < 0 ? 0 : seconds;
}

std::string utc_timestamp(std::int64_t unix_seconds)
{
    std::int64_t const days = unix_seconds / 86400;
    std::int64_t const second_of_day = unix_seconds - days * 86400;
    CivilDate const date = civil_from_days(days);
    return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}Z", date.year, date.month, date.day,
                       second_of_day / 3600, second_of_day % 3600 / 60, second_of_day % 60);
}

std::string shell_log_line(std::int64_t unix_seconds, std::string_view message)
{
    return fmt::format("{} [shell] {}\n", utc_timestamp(unix_seconds), message);
}

std::filesystem::path open_shell_log(std::filesystem::path const& data_dir)
{
    std::filesystem::path const logs = data_dir / "logs";
    (void)fw::posix::create_private_directories(logs);
    std::filesystem::path log_path = logs / "sidecar.log";
    log_line(log_path, "———— 桌面壳启动 ————");
    return log_path;
}

void log_line(std::filesystem::path const& log_path, std::string_view message)
{
    append_log(log_path, shell_log_line(unix_seconds(std::chrono::system_clock::now()), message));
}

void append_log(std::filesystem::path const& log_path, std::string_view bytes)
{
    // Two writers that both found the log too large would both rotate, and the second
    // would delete the copy that the first had just made. One log per process, so one lock.
    static std::mutex rotation;
    std::lock_guard const serialised(rotation);
    auto const size = fw::posix::regular_file_size(log_path);
    if (size && *size > log_rotate_above) {
        std::error_code ec;
        std::filesystem::path rotated = log_path;
        rotated.replace_filename("sidecar.log.1");
        std::filesystem::remove(rotated, ec);
        std::filesystem::rename(log_path, rotated, ec);
    }
    (void)fw::posix::append_to_file(log_path, bytes);
}

}  // namespace velmo
