#pragma once

#include <string>
#include <string_view>

#include "domain/rbac/policy.hpp"
#include "platform/cache/cache.hpp"

namespace velunda::domain {

// The role names of each subject, empty lists included.
class RoleCache {
 public:
  explicit RoleCache(Clock clock = {})
      : names_({.capacity = 10'000, .time_to_live = std::chrono::seconds(300), .clock = clock}) {}

  // What `load` gives is kept, unless an invalidation came in between.
  RoleNames get_or_load(const std::string& subject, auto load) {
    if (auto cached = names_.get(subject)) return *std::move(cached);

    const auto ticket = names_.ticket();
    RoleNames names = load();
    names_.insert(subject, names, ticket);
    return names;
  }

  void invalidate(std::string_view subject) { names_.invalidate(subject); }

 private:
  Cache<std::string, RoleNames> names_;
};

}  // namespace velunda::domain
