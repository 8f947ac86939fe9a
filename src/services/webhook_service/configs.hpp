#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "domain/webhook.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"
#include "services/service_error.hpp"

namespace velunda::services::webhook_service {

// The outbound webhooks of a workspace. Nothing here commits.
struct WebhookService {
  using Config = domain::WebhookConfig;
  using Found = ServiceResult<std::optional<Config>>;  // nothing if the workspace has no such webhook

  // The active ones, newest first.
  static Task<ServiceResult<std::vector<Config>>> list(pg::Executor& db, Uuid workspace_id);
  // The active ones that are for this plan or for all, in no particular order.
  static Task<ServiceResult<std::vector<Config>>> list_active_for_event(pg::Executor& db, Uuid workspace_id,
                                                                        std::string_view event,
                                                                        std::string_view plan_id);

  static Task<ServiceResult<Config>> create(pg::Executor& db, Uuid workspace_id,
                                            const domain::CreateWebhookConfig& config);
  static Task<Found> get(pg::Executor& db, Uuid workspace_id, Uuid id);
  static Task<Found> update(pg::Executor& db, Uuid workspace_id, Uuid id, const domain::UpdateWebhookConfig& change);
  static Task<Found> deactivate(pg::Executor& db, Uuid workspace_id, Uuid id);
  static Task<Found> remove(pg::Executor& db, Uuid workspace_id, Uuid id);
};

}  // namespace velunda::services::webhook_service
