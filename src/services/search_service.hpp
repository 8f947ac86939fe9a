#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/json/value.hpp"
#include "platform/pg/statement.hpp"

// The filter language of the dynamic search.
namespace velunda::services::search_service {

struct JsonFilter {
  std::string path;  // "passengers[0].name"
  std::string op;
  std::optional<json::Value> value;
};
VELUNDA_RECORD(JsonFilter, CamelCase, path, (op, .name = "operator"), value);

// What a key must pass before it is written into SQL: letters and numbers of any script, "-" and "_".
Result<> validate_identifier(std::string_view identifier);

// The SQL condition of one filter over the JSONB expression `fill_data`, or the refusal for the client. The filter's
// value is added to `params` if the condition refers to it.
//
// Searched data never makes the condition fail: what is not of the kind compared does not match. A filter's own value
// can, if the database has no use for it (">" with a text).
Result<std::string> build_filter_condition(std::string_view fill_data, const JsonFilter& filter, pg::Params& params);

}  // namespace velunda::services::search_service
