#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/datom.hpp"

namespace velunda::domain {

inline constexpr std::string_view unnamed_plan = "Unnamed Plan";

// For a plan that is created without a name: "Plan 2026-03-10 14:05:09".
std::string default_plan_name();

// Gives every entity a fresh id, also where a value refers to it, so that the result shares no entity with its source.
std::vector<Datom> remap_entity_ids(std::vector<Datom> datoms);

}  // namespace velunda::domain
