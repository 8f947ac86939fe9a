/*
 * Serves the workspace's webhook endpoints. Each handler opens a transaction for the caller's own
 * workspace, passes that workspace's id to WebhookService along with any webhook id, and answers
 * once the work is committed. The handlers that act on one webhook share conclude(), which
 * separates a missing webhook from a found one and commits only the latter. The workspace is taken
 * from the WorkspaceUser, never from the path or body.
 */
#include "routes/webhook/webhook.hpp"

#include "routes/prelude.hpp"
#include "services/webhook_service/configs.hpp"

namespace velunda::routes::webhook {
namespace {

using domain::CreateWebhookConfig;
using domain::UpdateWebhookConfig;
using domain::WebhookConfig;
using services::webhook_service::WebhookService;

Task<AppResult<>> commit(pg::Transaction& tx) {
  co_return co_await tx.commit() | or_internal("Failed to commit transaction");
}

// Commits a step on one webhook, if it found the webhook.
Task<AppResult<Json<WebhookConfig>>> conclude(pg::Transaction& tx, Task<WebhookService::Found> step) {
  // A webhook that was not found returns here, before the commit, so the transaction is left
  // uncommitted.
  auto config = TRY(co_await std::move(step) | or_not_found("Webhook not found"));
  // The answer is built only after this succeeds, so a client is not told of a change that failed
  // to commit.
  TRY(co_await commit(tx));
  co_return Json{std::move(config)};
}

Task<AppResult<Json<WebhookConfig>>> create_webhook(AppState& state, WorkspaceUser user,
                                                    Json<CreateWebhookConfig> body) {
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // Creation has no not-found case, so it commits by itself instead of going through conclude().
  auto config = TRY(co_await WebhookService::create(tx, user.workspace_id, *body));
  TRY(co_await commit(tx));
  co_return Json{std::move(config), 201};
}

Task<AppResult<Json<std::vector<WebhookConfig>>>> list_webhooks(AppState& state, WorkspaceUser user) {
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // The service is given tx.committing() here, in place of a separate commit call afterwards.
  auto configs = TRY(co_await WebhookService::list(tx.committing(), user.workspace_id));
  co_return Json{std::move(configs)};
}

Task<AppResult<Json<WebhookConfig>>> get_webhook(AppState& state, WorkspaceUser user, Path<Uuid> id) {
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  co_return co_await conclude(tx, WebhookService::get(tx, user.workspace_id, *id));
}

Task<AppResult<Json<WebhookConfig>>> update_webhook(AppState& state, WorkspaceUser user, Path<Uuid> id,
                                                    Json<UpdateWebhookConfig> body) {
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  co_return co_await conclude(tx, WebhookService::update(tx, user.workspace_id, *id, *body));
}

Task<AppResult<Status>> delete_webhook(AppState& state, WorkspaceUser user, Path<Uuid> id) {
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // The configuration that conclude() returns is dropped, since a deletion answers without a body;
  // its errors still pass through TRY.
  TRY(co_await conclude(tx, WebhookService::remove(tx, user.workspace_id, *id)));
  co_return no_content;
}

Task<AppResult<Json<WebhookConfig>>> deactivate_webhook(AppState& state, WorkspaceUser user, Path<Uuid> id) {
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  co_return co_await conclude(tx, WebhookService::deactivate(tx, user.workspace_id, *id));
}

}  // namespace

http::Router routes() {
  return http::Router()
      .post("/api/webhooks", create_webhook)
      .get("/api/webhooks", list_webhooks)
      .get("/api/webhooks/:id", get_webhook)
      .put("/api/webhooks/:id", update_webhook)
      .del("/api/webhooks/:id", delete_webhook)
      .patch("/api/webhooks/:id/deactivate", deactivate_webhook);
}

}  // namespace velunda::routes::webhook
