#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "domain/json_datom.hpp"
#include "domain/webhook_result.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/uuid.hpp"

namespace velunda::services::webhook_service {

struct Submission {
  Uuid workspace_id;
  std::string_view plan_id;
  std::string_view fill_id;
  std::span<const domain::JsonDatom> datoms;
};

// Delivers to each matching webhook in turn, once, allowing each ten seconds. Every failure becomes a result, and
// `tx` stays usable. The caller took its `DeliveryTurn` before it opened `tx`.
Task<std::vector<domain::WebhookResult>> dispatch_fill_save_sync(pg::Transaction& tx, const Submission& submission);

}  // namespace velunda::services::webhook_service
