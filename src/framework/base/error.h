#pragma once
// Success-or-error results. The error carries the exact text a user or a page sees.

#include <expected>
#include <string>
#include <utility>

namespace fw {

struct Error {
    std::string message;

    friend bool operator==(Error const&, Error const&) = default;
};

template<typename T = void>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

// "<strerror text> (os error N)", the form every system error takes here.
Error os_error(int errnum);

}  // namespace fw

// Propagates an error out of the enclosing function; yields the value otherwise.
#define FW_TRY(expr)                                                   \
    ({                                                                 \
        auto&& fw_try_result_ = (expr);                                \
        if (!fw_try_result_) return std::unexpected(std::move(fw_try_result_).error()); \
        std::move(fw_try_result_).value();                             \
    })

#define FW_TRY_VOID(expr)                                              \
    do {                                                               \
        auto&& fw_try_result_ = (expr);                                \
        if (!fw_try_result_) return std::unexpected(std::move(fw_try_result_).error()); \
    } while (0)
