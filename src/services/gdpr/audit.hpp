#pragma once

#include <map>
#include <optional>
#include <string>

#include "platform/async/task.hpp"
#include "platform/log/target.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/record.hpp"
#include "platform/uuid.hpp"

namespace velunda::services {

// All data-protection work is logged under one target, whoever sets it off.
inline constexpr log::Target gdpr_log{"velunda_server::routes::account"};

enum class GdprAction { ConsentGiven, ConsentWithdrawn, DataExport, AccountDeletionRequested, AccountDeleted };
VELUNDA_ENUM(GdprAction, {ConsentGiven, "consent_given"}, {ConsentWithdrawn, "consent_withdrawn"},
             {DataExport, "data_export"}, {AccountDeletionRequested, "account_deletion_requested"},
             {AccountDeleted, "account_deleted"});

struct GdprEvent {
  GdprAction action;
  std::optional<Uuid> actor_id;
  std::optional<Uuid> workspace_id;
  std::map<std::string, std::string> metadata;
};

// Writes the event's audit row; a failure is only logged. Call it once the change is committed, holding no connection:
//
//   co_await log_gdpr_event(state.admin_db, {.action = GdprAction::ConsentGiven, .actor_id = user.account_id,
//                                            .workspace_id = user.workspace_id, .metadata = {{"fill_id", id}}});
Task<> log_gdpr_event(pg::Pool& admin_db, GdprEvent event);

}  // namespace velunda::services
