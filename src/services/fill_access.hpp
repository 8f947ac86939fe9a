#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "services/permission_service/permission_service.hpp"

namespace velunda::services {

struct FoundFill {
  std::optional<std::string> plan_id;
  std::optional<std::string> status;
  std::string base_path;  // of its storage source
  std::string path;       // of its file, below that

  bool is_locked() const { return status == "locked"; }
};

struct FillLookup {
  bool skip_deleted = false;  // a soft-deleted fill counts as none
  bool for_update = false;    // waits for the fill's other writers, and keeps them waiting until the transaction ends
  std::string_view failure;   // makes a failed look-up the internal error "{failure}: {cause}"
};

// Finds a fill in the actor's workspace and requires the right to it: nothing if there is no such fill, and
// 403 "Permission denied" if there is one that the actor may not treat so.
//
//   TRY(co_await find_permitted_fill(tx, user, fill_id, FillAction::Read) | or_not_found("Fill not found"));
Task<AppResult<std::optional<FoundFill>>> find_permitted_fill(pg::Transaction& tx, domain::Actor actor,
                                                              std::string_view fill_id, FillAction action,
                                                              FillLookup lookup = {});

}  // namespace velunda::services
