#pragma once

#include <string>

#include "platform/pg/error.hpp"
#include "platform/result.hpp"

namespace velunda::services {

struct ServiceError {
  enum class Kind { Database, Serialization, InvalidData, LockContention };

  ServiceError(Kind error_kind, std::string error_detail) : kind(error_kind), detail(std::move(error_detail)) {}
  ServiceError(const pg::Error& error) : ServiceError(Kind::Database, error.message) {}

  Kind kind;
  std::string detail;  // the cause or the message; for LockContention the lock record as JSON, members sorted
};

std::string format_as(const ServiceError& error);

template <class T = void>
using ServiceResult = Result<T, ServiceError>;

inline std::unexpected<ServiceError> invalid_data(std::string message) {
  return std::unexpected(ServiceError(ServiceError::Kind::InvalidData, std::move(message)));
}

}  // namespace velunda::services
