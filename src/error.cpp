/*
 * Failures from the services and from request handling come together here as one error type, which
 * then becomes either a log text or a JSON answer. A service error is first sorted into a kind;
 * the kind alone later decides the status and how much of the detail the client sees. The small
 * builders at the end wrap an error in std::unexpected, so that a handler can return it directly.
 */
#include "error.hpp"

#include <utility>

#include "platform/http/extract.hpp"
#include "platform/log/log.hpp"

namespace velunda {
namespace {

using enum AppError::Kind;

// `lock` is left out of the JSON when empty, so only the 409 answer carries it.
struct ErrorBody {
  std::string_view error;
  std::optional<json::Raw> lock;
};
VELUNDA_RECORD(ErrorBody, SnakeCase, error, (lock, .omit_absent = true));

AppError from_service(const services::ServiceError& error) {
  switch (error.kind) {
    case services::ServiceError::Kind::InvalidData: return {BadRequest, error.detail};
    case services::ServiceError::Kind::LockContention: return {StripLocked, error.detail};
    // Other kinds count as internal, with the formatted error as detail, which reaches the log
    // only.
    default: return {Internal, format_as(error)};
  }
}

}  // namespace

AppError::AppError(const services::ServiceError& error) : AppError(from_service(error)) {}

// fmt finds this by argument lookup, which is how the log call below can print the error. For
// StripLocked the detail is a JSON record, so a fixed text stands in for it.
std::string format_as(const AppError& error) {
  switch (error.kind) {
    case Internal: return "Internal error: " + error.detail;
    case Database: return "Database error: " + error.detail;
    case StripLocked: return "Lock contention";
    default: return error.detail;
  }
}

http::Response error_response(int status, std::string_view message) {
  return into_response(http::Json{ErrorBody{message}, status});
}

http::Response into_response(const AppError& error) {
  switch (error.kind) {
    case NotFound: return error_response(404, error.detail);
    case BadRequest: return error_response(400, error.detail);
    case Forbidden: return error_response(403, error.detail);
    // The detail goes in as raw JSON, without quoting, so whoever builds a StripLocked error must
    // supply valid JSON.
    case StripLocked: return into_response(http::Json{ErrorBody{"Strip is locked", json::Raw{error.detail}}, 409});
    case Internal:
    case Database: log::error("{}", error); return error_response(500, "Internal server error");
  }
  // The cases above cover every Kind. A new one without a case would get here, which is undefined
  // behaviour.
  std::unreachable();
}

std::unexpected<AppError> not_found(std::string message) {
  return std::unexpected(AppError(NotFound, std::move(message)));
}

std::unexpected<AppError> bad_request(std::string message) {
  return std::unexpected(AppError(BadRequest, std::move(message)));
}

std::unexpected<AppError> forbidden(std::string message) {
  return std::unexpected(AppError(Forbidden, std::move(message)));
}

std::unexpected<AppError> internal_error(std::string message) {
  return std::unexpected(AppError(Internal, std::move(message)));
}

}  // namespace velunda
