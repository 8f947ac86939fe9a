#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/tag.hpp"
#include "routes/module.hpp"

// The workspace's tag catalogue, and the tags of its plans and fills. Open to every member.
namespace velunda::routes::tags {

using domain::Tag;

struct CreateTagRequest {
  std::string name;
  std::string color;
};
VELUNDA_RECORD(CreateTagRequest, CamelCase, name, color);

struct UpdateTagRequest {
  std::optional<std::string> name;
  std::optional<std::string> color;
};
VELUNDA_RECORD(UpdateTagRequest, CamelCase, name, color);

struct SetStripTagsRequest {
  std::vector<std::string> tag_ids;
};
VELUNDA_RECORD(SetStripTagsRequest, CamelCase, tag_ids);

http::Router routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::tags
