#pragma once

#include <string>

#include "platform/pg/error.hpp"
#include "platform/result.hpp"

namespace velunda::services {

struct ServiceError {
  enum class Kind { Database, Serialization, InvalidData, LockContention };

  // What was not there, if that is the whole of the failure.
  enum class Missing { Nothing, Row, File };

  ServiceError(Kind error_kind, std::string error_detail, Missing what = Missing::Nothing)
      : kind(error_kind), detail(std::move(error_detail)), missing(what) {}
  ServiceError(const pg::Error& error)
      : ServiceError(Kind::Database, error.message, error.is_row_not_found() ? Missing::Row : Missing::Nothing) {}

  bool is_row_missing() const { return missing == Missing::Row; }
  bool is_file_missing() const { return missing == Missing::File; }

  Kind kind;
  std::string detail;  // the cause or the message; for LockContention the lock record as JSON, members sorted
  Missing missing;
};

std::string format_as(const ServiceError& error);

template <class T = void>
using ServiceResult = Result<T, ServiceError>;

inline std::unexpected<ServiceError> invalid_data(std::string message) {
  return std::unexpected(ServiceError(ServiceError::Kind::InvalidData, std::move(message)));
}

}  // namespace velunda::services
