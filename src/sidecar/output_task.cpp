#include "sidecar/output_task.h"

#include "sidecar/shell_log.h"

#include "framework/console.h"
#include "framework/base/paths.h"

#include <fmt/format.h>

#include <string_view>

namespace velmo {

namespace {

namespace ev = fw::process::command_event;

std::string_view as_text(std::vector<std::uint8_t> const& bytes)
{
    return {reinterpret_cast<char const*>(bytes.data()), bytes.size()};
}

void copy_line(std::filesystem::path const& log_path, std::vector<std::uint8_t> const& line, fw::ConsoleEcho& echo,
               fw::ConsoleStream stream)
{
    std::string_view const text = as_text(line);
    append_log(log_path, text);
    // Well-formed output, nearly all of it, is echoed as it is, without a copy.
    if (fw::is_valid_utf8(text)) echo.write(stream, text);
    else echo.write(stream, fw::lossy_utf8(text));
}

}  // namespace

std::string debug_optional(std::optional<std::int32_t> value)
{
    return value ? fmt::format("Some({})", *value) : std::string("None");
}

void sidecar_output_loop(SidecarOutputTask task)
{
    fw::ConsoleEcho echo;
    for (;;) {
        auto event = task.events.recv();
        if (!event) {
            log_line(task.log_path, "sidecar 输出流已关闭");
            return;
        }
        if (auto const* out = std::get_if<ev::Stdout>(&*event)) {
            copy_line(task.log_path, out->line, echo, fw::ConsoleStream::Out);
        } else if (auto const* err = std::get_if<ev::Stderr>(&*event)) {
            copy_line(task.log_path, err->line, echo, fw::ConsoleStream::Err);
        } else if (auto const* error = std::get_if<ev::Error>(&*event)) {
            log_line(task.log_path, fmt::format("sidecar 通信错误：{}", error->message));
        } else if (auto const* end = std::get_if<ev::Terminated>(&*event)) {
            log_line(task.log_path, fmt::format("sidecar 进程结束 code={} signal={}", debug_optional(end->code),
                                                debug_optional(end->signal)));
            if (task.on_terminated) task.on_terminated();
        }
    }
}

}  // namespace velmo
