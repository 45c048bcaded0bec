#pragma once
// A compiled regular expression for search over bytes, with the semantics of ECMAScript's
// on narrow text: `\w`, `\d` and `\s` are ASCII classes and `.` matches any byte but a
// line feed or a carriage return. The matcher (PCRE2) keeps its backtracking state on the
// heap, so a subject of any length is answered instead of exhausting the stack.

#include "framework/base/error.h"

#include <memory>
#include <string>
#include <string_view>

namespace fw {

class Regex {
public:
    // The compiler's message when the pattern does not compile.
    static Result<Regex> create(std::string const& pattern);

    // True when the pattern matches somewhere in `subject`. Any thread.
    bool search(std::string_view subject) const;

    struct Compiled;

private:
    explicit Regex(std::shared_ptr<Compiled const> compiled) : m_compiled(std::move(compiled)) {}

    std::shared_ptr<Compiled const> m_compiled;
};

}  // namespace fw
