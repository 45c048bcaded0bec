#pragma once
// Glob patterns over a whole label: "*" any run, "?" one character, "[...]" a class
// ("[!...]" or "[^...]" negated, "a-z" ranges), "\" escapes. Case-sensitive; no
// character (not "/", not a leading ".") is special. Copies share the parsed form.

#include "framework/base/error.h"

#include <memory>
#include <string>
#include <string_view>

namespace fw {

class Glob {
public:
    // An error for an unclosed class or a trailing "\".
    static Result<Glob> parse(std::string_view pattern);

    bool matches(std::string_view label) const;
    std::string const& text() const;

    struct Compiled;

private:
    explicit Glob(std::shared_ptr<Compiled const> compiled) : m_compiled(std::move(compiled)) {}
    std::shared_ptr<Compiled const> m_compiled;
};

}  // namespace fw
