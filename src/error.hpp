#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/pg/error.hpp"
#include "platform/result.hpp"
#include "services/service_error.hpp"

namespace velunda {

namespace http {
struct Response;
}

// The failure of a request. Database and service errors convert to it, so TRY passes them on as they are.
struct AppError {
  enum class Kind { NotFound, BadRequest, Forbidden, Internal, Database, StripLocked };

  AppError(Kind error_kind, std::string error_detail) : kind(error_kind), detail(std::move(error_detail)) {}
  AppError(const pg::Error& error) : AppError(Kind::Database, error.message) {}
  AppError(const services::ServiceError& error);

  Kind kind;
  std::string detail;  // the message or the cause; for StripLocked the lock record as JSON
};

std::string format_as(const AppError& error);

// {"error": message}. The cause of an internal failure goes to the log and never to the client.
http::Response into_response(const AppError& error);
http::Response error_response(int status, std::string_view message);

template <class T = void>
using AppResult = Result<T, AppError>;

std::unexpected<AppError> not_found(std::string message);
std::unexpected<AppError> bad_request(std::string message);
std::unexpected<AppError> forbidden(std::string message);
std::unexpected<AppError> internal_error(std::string message);

// Adaptors that say what a step's failure means to the request:
//
//   auto tag = TRY(co_await tx.fetch_optional<Tag>(...) | or_internal("Failed to fetch tag") |
//                  or_not_found("Tag not found"));

// The failure with its cause behind "{context}: ", or alone.
struct WithCause {
  AppError::Kind kind;
  std::string_view context;
};

// The failure, or the absence of a value, with a fixed message.
struct WithMessage {
  AppError::Kind kind;
  std::string_view message;
};

inline WithCause or_internal(std::string_view context = {}) { return {AppError::Kind::Internal, context}; }
inline WithCause or_invalid(std::string_view context) { return {AppError::Kind::BadRequest, context}; }
inline WithMessage or_not_found(std::string_view message) { return {AppError::Kind::NotFound, message}; }
inline WithMessage or_bad_request(std::string_view message) { return {AppError::Kind::BadRequest, message}; }

template <class T, class E>
AppResult<T> operator|(Result<T, E> result, WithCause meaning) {
  return map_error(std::move(result),
                   [&](const E& cause) { return AppError(meaning.kind, behind(meaning.context, cause)); });
}

template <class T, class E>
AppResult<T> operator|(Result<T, E> result, WithMessage meaning) {
  return map_error(std::move(result), [&](const E&) { return AppError(meaning.kind, std::string(meaning.message)); });
}

// A look-up that found no row means this; one that failed stays the failure that it is.
template <class T, class E>
AppResult<T> operator|(Result<std::optional<T>, E> result, WithMessage meaning) {
  auto found = TRY_SYNC(std::move(result));
  return std::move(found) | meaning;
}

template <class T>
AppResult<T> operator|(std::optional<T> value, WithMessage meaning) {
  if (!value) return std::unexpected(AppError(meaning.kind, std::string(meaning.message)));
  return *std::move(value);
}

}  // namespace velunda
