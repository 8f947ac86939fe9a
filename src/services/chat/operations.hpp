#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/json/fwd.hpp"
#include "services/chat/snapshot.hpp"

// The one tool through which the model changes a plan.
namespace velunda::services::chat {

struct Edit {
  std::vector<domain::JsonDatom> datoms;
  std::string tx_id;  // new, and that of every datom
};

// All operations read the same snapshot, so none sees what another adds. The first that fails is the failure of the
// whole call, in words meant for the model.
Result<Edit> apply_operations(const Snapshot& snapshot, std::span<const json::Value> operations);

// {"description", "input_schema", "name"}
json::Value tool_def();

}  // namespace velunda::services::chat
