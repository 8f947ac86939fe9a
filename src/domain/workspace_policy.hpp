/*
 * Two records describe the switches that limit operators in a workspace. The first is a full
 * policy, with a value for each switch as well as who changed it last and when; the second is a
 * change request, in which a switch may be missing. Both list their fields again for
 * VELUNDA_RECORD, so a new switch has to go into both structs and both lists.
 */
#pragma once

#include <optional>

#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"

namespace velunda::domain {

// What a workspace lets its operators do. The initial values are those in force while it has no row.
struct WorkspacePolicy {
  // With no row behind it, a policy gets only its six switches from the initialisers below; the
  // ids and the time are then whatever their types default to.
  Uuid id;
  Uuid workspace_id;
  bool operator_can_read_all_plans = true;
  bool operator_can_write_all_plans = false;
  bool operator_can_delete_own_plans = true;
  bool operator_can_read_all_fills = true;
  bool operator_can_write_all_fills = false;
  bool operator_can_delete_own_fills = true;
  // Can be empty, as it is in a policy built from the defaults, so check it before use.
  std::optional<Uuid> updated_by;
  Timestamp updated_at;
};
VELUNDA_RECORD(WorkspacePolicy, CamelCase, id, workspace_id, operator_can_read_all_plans, operator_can_write_all_plans,
               operator_can_delete_own_plans, operator_can_read_all_fills, operator_can_write_all_fills,
               operator_can_delete_own_fills, updated_by, updated_at);

// An absent switch keeps its stored value.
struct UpdateWorkspacePolicy {
  // Three states: empty leaves the switch alone, while false is a real value that turns it off.
  // Test has_value(), not the value itself.
  std::optional<bool> operator_can_read_all_plans;
  std::optional<bool> operator_can_write_all_plans;
  std::optional<bool> operator_can_delete_own_plans;
  std::optional<bool> operator_can_read_all_fills;
  std::optional<bool> operator_can_write_all_fills;
  std::optional<bool> operator_can_delete_own_fills;
};
VELUNDA_RECORD(UpdateWorkspacePolicy, CamelCase, operator_can_read_all_plans, operator_can_write_all_plans,
               operator_can_delete_own_plans, operator_can_read_all_fills, operator_can_write_all_fills,
               operator_can_delete_own_fills);

}  // namespace velunda::domain
