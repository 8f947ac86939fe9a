/*
 * Turns a `ServiceError` into a message, its kind followed by the detail, except that lock
 * contention leaves out its JSON record.
 */
#include "services/service_error.hpp"

#include <utility>

namespace velunda::services {

std::string format_as(const ServiceError& error) {
  using enum ServiceError::Kind;
  switch (error.kind) {
    case Database: return "Database error: " + error.detail;
    case Serialization: return "Serialization error: " + error.detail;
    case InvalidData: return "Invalid data: " + error.detail;
    case LockContention: return "Lock contention";
  }
  std::unreachable();
}

}  // namespace velunda::services
