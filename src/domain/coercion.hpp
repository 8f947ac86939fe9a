#pragma once

#include <string_view>

#include "domain/datom_value.hpp"
#include "platform/json/fwd.hpp"

namespace velunda::domain {

// The value that a plain JSON value from an outside system has in a plan field of this input type. Types that are
// not known here take any scalar as text. A refusal's message is meant for the sender.
Result<DatomValue> coerce_value(const json::Value& value, std::string_view input_type);

}  // namespace velunda::domain
