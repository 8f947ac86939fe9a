/*
 * Builds small schemas and corrects derived ones in place. Each correction looks its property up
 * by name, throws std::logic_error if there is none, and returns the whole schema so that calls
 * can be chained.
 */
#include "platform/openapi/schema.hpp"

#include <algorithm>
#include <stdexcept>

namespace velunda::openapi {
namespace {

Property& property_named(Schema& schema, std::string_view name) {
  const auto found = std::ranges::find(schema.properties, name, &Property::name);
  if (found == schema.properties.end()) throw std::logic_error("the schema has no property " + std::string(name));
  return *found;
}

}  // namespace

Schema& Schema::describe(std::string_view property, std::string text) {
  property_named(*this, property).schema.description = std::move(text);
  return *this;
}

Schema& Schema::retype(std::string_view property, Schema schema) {
  auto& present = property_named(*this, property).schema;
  // Must come before the assignment below, which overwrites the present description. A replacement
  // without a text of its own thus keeps the old one.
  if (schema.description.empty()) schema.description = std::move(present.description);
  present = std::move(schema);
  return *this;
}

Schema& Schema::require(std::string_view property, bool required) {
  property_named(*this, property).required = required;
  return *this;
}

Schema ref(std::string_view name) { return {.reference = std::string(name)}; }

Schema array_of(Schema items) { return {.type = "array", .element = {std::move(items)}}; }

Schema nullable(Schema schema) {
  schema.nullable = true;
  return schema;
}

}  // namespace velunda::openapi
