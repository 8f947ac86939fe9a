#pragma once

#include <expected>
#include <string>
#include <utility>

#include "platform/format.hpp"

namespace velunda {

// A failure that callers only report. Failures that they tell apart have types of their own.
struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

inline const std::string& format_as(const Error& error) { return error.message; }

template <class T = void, class E = Error>
using Result = std::expected<T, E>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

}  // namespace velunda

#define VELUNDA_TRY(leave, ...)                                            \
  ({                                                                       \
    _Pragma("clang diagnostic push");                                      \
    _Pragma("clang diagnostic ignored \"-Wshadow\"");                      \
    auto try_result = (__VA_ARGS__);                                       \
    _Pragma("clang diagnostic pop");                                       \
    if (!try_result) leave std::unexpected(std::move(try_result).error()); \
    *std::move(try_result);                                                \
  })

// The value of a Result; its error leaves the enclosing coroutine. Give each TRY a statement of its own (or the
// right-hand side of one): leaving from the middle of an argument list may skip the other arguments' destructors.
#define TRY(...) VELUNDA_TRY(co_return, __VA_ARGS__)

// TRY for a function that is no coroutine.
#define TRY_SYNC(...) VELUNDA_TRY(return, __VA_ARGS__)
