#pragma once

#include <ostream>

#include <nlohmann/json.hpp>

namespace velunda::test {

using Json = nlohmann::json;

}  // namespace velunda::test

// GoogleTest would print a JSON value as the container that it also is.
NLOHMANN_JSON_NAMESPACE_BEGIN
inline void PrintTo(const json& value, std::ostream* out) {
  *out << value.dump(-1, ' ', false, json::error_handler_t::replace);
}
NLOHMANN_JSON_NAMESPACE_END
