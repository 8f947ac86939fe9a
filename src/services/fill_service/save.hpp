#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app_state.hpp"
#include "domain/json_datom.hpp"
#include "domain/rbac/policy.hpp"
#include "error.hpp"
#include "platform/json/value.hpp"

namespace velunda::services::fill_service {

// What an editor has added to a fill since its last save.
struct FillEdit {
  std::string plan_id;
  std::string fill_id;  // an id without a row makes a new fill
  std::vector<domain::JsonDatom> datoms;
  std::optional<json::Value> summary;  // the editor's own, which replaces the stored one
};

// Appends the datoms to the fill, stores its summary and search terms, records consent if the plan asks for it, and
// tells the fill's watchers. Gives the datoms as they were saved: the edit's, followed by who wrote them and when.
//
// Saves of one fill take turns, so the stored summary always covers the whole file. On success all of it is durable.
// A failure leaves nothing behind, except that appended lines outlast a commit that fails.
Task<AppResult<std::vector<domain::JsonDatom>>> save(AppState& state, domain::Actor actor, FillEdit edit);

}  // namespace velunda::services::fill_service
