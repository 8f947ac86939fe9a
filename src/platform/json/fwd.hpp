#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace velunda::json {

// A free-form value, its members sorted by name. Complete in platform/json/value.hpp.
using Value = nlohmann::json;

// The same with members in the order of their insertion; for writing only.
using OrderedValue = nlohmann::ordered_json;

// Text that is JSON already and is written as it stands.
struct Raw {
  std::string text = "null";

  bool operator==(const Raw&) const = default;
};

struct ReadError {
  enum Kind {
    Syntax,  // the text is not JSON
    Data,    // it is, but does not fit the type
  };

  Kind kind;
  std::string message;

  bool operator==(const ReadError&) const = default;
};

inline const std::string& format_as(const ReadError& error) { return error.message; }

}  // namespace velunda::json
