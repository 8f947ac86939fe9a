#pragma once

#include <optional>
#include <source_location>
#include <string_view>

#include "platform/http/extract.hpp"
#include "platform/log/log.hpp"

// For the routes that answer their failures with a bare status instead of an `AppError`.
namespace velunda {

template <class T = void>
using StatusResult = Result<T, http::Status>;

inline std::unexpected<http::Status> bare_status(int code) { return std::unexpected(http::Status{code}); }

// Adaptor: a failure is this status. With a context, the cause is logged behind it.
struct or_status {
  explicit or_status(int status, std::string_view log_context = {},
                     std::source_location caller = std::source_location::current())
      : code(status), context(log_context), where(caller) {}

  int code;
  std::string_view context;
  std::source_location where;
};

// Adaptor: a look-up that found no row is this status; one that failed keeps its own.
struct if_absent {
  int code;
};

template <class T, class E>
StatusResult<T> operator|(Result<T, E> result, const or_status& meaning) {
  return map_error(std::move(result), [&](const E& cause) {
    if (!meaning.context.empty())
      log::write(log::Level::Error, meaning.where, fmt::format("{}: {}", meaning.context, cause));
    return http::Status{meaning.code};
  });
}

template <class T>
StatusResult<T> operator|(StatusResult<std::optional<T>> result, if_absent meaning) {
  auto found = TRY_SYNC(std::move(result));
  if (!found) return bare_status(meaning.code);
  return *std::move(found);
}

}  // namespace velunda
