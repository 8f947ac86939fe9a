#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/format.hpp"

namespace velunda {

// A failure that callers only report. Failures that they tell apart have types of their own.
struct Error {
  std::string message;

  bool operator==(const Error&) const = default;
};

inline const std::string& format_as(const Error& error) { return error.message; }

// Beware: libstdc++ 12 converts a Result<bool> into one with another error type by its truth value, so that a failure
// becomes `false` and `false` becomes `true`. Unwrap it with TRY instead.
template <class T = void, class E = Error>
using Result = std::expected<T, E>;

// Success without a value: `co_return ok;`
struct Ok {
  template <class E>
  constexpr operator Result<void, E>() const {
    return {};
  }
};
inline constexpr Ok ok;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message)}); }

// The same value, or the error as `convert` turns it.
template <class T, class E, class Convert>
auto map_error(Result<T, E> result, Convert convert) -> Result<T, std::invoke_result_t<Convert&, E>> {
  if (!result) return std::unexpected(convert(std::move(result).error()));
  if constexpr (std::is_void_v<T>)
    return {};
  else
    return *std::move(result);
}

// "{context}: {cause}", or the cause alone.
std::string behind(std::string_view context, const auto& cause) {
  return fmt::format("{}{}{}", context, context.empty() ? "" : ": ", cause);
}

// Adaptor: `read(path) | or_fail("Failed to read")` fails with "Failed to read: {cause}"; without
// a text, with the cause alone.
struct or_fail {
  std::string_view text;
};

template <class T, class E>
Result<T> operator|(Result<T, E> result, or_fail step) {
  return map_error(std::move(result), [&](const E& cause) { return Error{behind(step.text, cause)}; });
}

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
