#include "framework/access/regex.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <array>

namespace fw {

// PCRE2 directly rather than GLib's wrapper: GRegex always turns on Unicode classes,
// under which `\w` takes non-ASCII letters.
struct Regex::Compiled {
    explicit Compiled(pcre2_code* compiled) : code(compiled) {}
    Compiled(Compiled const&) = delete;
    Compiled& operator=(Compiled const&) = delete;
    ~Compiled() { pcre2_code_free(code); }

    pcre2_code* code;
};

namespace {

struct ContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct MatchDataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};

}  // namespace

Result<Regex> Regex::create(std::string const& pattern)
{
    std::unique_ptr<pcre2_compile_context, ContextFree> context(pcre2_compile_context_create(nullptr));
    if (!context) return fail("out of memory");
    // CR, LF and CRLF are the only line ends, which `.` does not match. No UTF mode and no
    // Unicode properties: the subject is bytes and the classes stay ASCII.
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), 0, &error,
                                     &offset, context.get());
    if (!code) {
        std::array<PCRE2_UCHAR, 256> message{};
        pcre2_get_error_message(error, message.data(), message.size());
        return fail(reinterpret_cast<char const*>(message.data()));
    }
    return Regex(std::make_shared<Compiled const>(code));
}

bool Regex::search(std::string_view subject) const
{
    std::unique_ptr<pcre2_match_data, MatchDataFree> data(
        pcre2_match_data_create_from_pattern(m_compiled->code, nullptr));
    if (!data) return false;
    // A match that the engine gives up on (a resource limit) counts as no match.
    return pcre2_match(m_compiled->code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                       data.get(), nullptr) >= 0;
}

}  // namespace fw
