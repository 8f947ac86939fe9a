#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/log/log.hpp"

namespace velunda::log {

// "velunda_server::routes::tags" for ".../src/routes/tags.cpp".
std::string target_of(std::string_view file);

// The lowest level that each target writes. A target that no rule covers writes nothing.
class Filter {
 public:
  // Takes the list that `start` describes.
  explicit Filter(std::string_view list);

  Level level_of(std::string_view target) const;

  // Over all targets.
  Level lowest() const;
  Level highest() const;

 private:
  // By module, a nested one before its parent. The last is always "", which covers all.
  std::map<std::string, Level, std::greater<>> rules_;
};

}  // namespace velunda::log
