#pragma once

#include <string>

#include "platform/record.hpp"

namespace velunda::domain {

// A label of a workspace's catalogue, as every answer that carries tags writes it.
struct Tag {
  std::string id;
  std::string name;
  std::string color;
};
VELUNDA_RECORD(Tag, CamelCase, id, name, color);

}  // namespace velunda::domain
