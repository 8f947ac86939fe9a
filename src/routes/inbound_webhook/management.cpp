/*
 * Lets members of a workspace list, create, read, change and delete its inbound webhooks. A
 * handler opens a transaction for the user's workspace with begin_with_rls, and its SQL names that
 * workspace as well, so a webhook of another workspace is answered as not found. Requests that
 * need one statement run it through tx.committing(), while create and update, which also have a
 * plan to check, commit by hand at the end. An error inside TRY leaves the handler before that
 * commit, so a refused request changes nothing.
 */
#include "domain/inbound_webhook.hpp"
#include "platform/pg/json.hpp"
#include "platform/text/text.hpp"
#include "routes/inbound_webhook/inbound_webhook.hpp"
#include "routes/prelude.hpp"
#include "services/fill_service/new_fill.hpp"

namespace velunda::routes::inbound_webhook {
namespace {

using domain::InboundWebhook;
using services::fill_service::require_plan;

constexpr std::string_view webhook_not_found = "Inbound webhook not found";

// An empty optional becomes an SQL NULL, which differs from the JSON value null: COALESCE in the
// update passes over an SQL NULL but would store a JSON one.
template <class T>
std::optional<pg::Jsonb<T>> jsonb_or_null(const std::optional<T>& value) {
  return value.transform([](const T& given) { return pg::Jsonb<T>{given}; });
}

Task<AppResult<Json<std::vector<InboundWebhook>>>> list_inbound_webhooks(AppState& state, WorkspaceUser user) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  auto webhooks =
      TRY(co_await tx.committing().fetch_all<InboundWebhook>(
              "SELECT * FROM inbound_webhooks WHERE workspace_id = $1 ORDER BY created_at DESC", user.workspace_id) |
          or_internal("Failed to list inbound webhooks"));
  co_return Json{std::move(webhooks)};
}

Task<AppResult<Json<InboundWebhook>>> create_inbound_webhook(AppState& state, WorkspaceUser user,
                                                             Json<domain::CreateInboundWebhook> body) {
  // A name made of blanks is empty once trimmed and is refused. The trimmed text is also what gets
  // stored.
  const auto name = text::trim(body->name);
  if (name.empty()) co_return bad_request("name is required");
  if (body->field_mappings.empty()) co_return bad_request("at least one field mapping is required");

  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // Runs before the insert and in its transaction, so a refused plan leaves no webhook behind.
  TRY(co_await require_plan(tx, user.workspace_id, body->plan_id));
  auto webhook =
      TRY(co_await tx.fetch_one<InboundWebhook>(
              R"(INSERT INTO inbound_webhooks (workspace_id, name, plan_id, field_mappings, match_key)
                 VALUES ($1, $2, $3, $4, $5) RETURNING *)",
              user.workspace_id, name, body->plan_id, pg::Jsonb{body->field_mappings}, jsonb_or_null(body->match_key)) |
          or_internal("Failed to create inbound webhook"));
  TRY(co_await tx.commit());
  co_return Json{std::move(webhook), 201};
}

Task<AppResult<Json<InboundWebhook>>> get_inbound_webhook(AppState& state, WorkspaceUser user, Path<Uuid> id) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  auto webhook = TRY(co_await tx.committing().fetch_optional<InboundWebhook>(
                         "SELECT * FROM inbound_webhooks WHERE id = $1 AND workspace_id = $2", *id, user.workspace_id) |
                     or_not_found(webhook_not_found));
  co_return Json{std::move(webhook)};
}

Task<AppResult<Json<InboundWebhook>>> update_inbound_webhook(AppState& state, WorkspaceUser user, Path<Uuid> id,
                                                             Json<domain::UpdateInboundWebhook> body) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // Holds the row until the transaction ends. The update writes the name back even when the body
  // has none, so without the lock a rename committed in between would be undone by the older name
  // read here.
  const auto stored = TRY(co_await tx.fetch_optional<InboundWebhook>(
                              "SELECT * FROM inbound_webhooks WHERE id = $1 AND workspace_id = $2 FOR NO KEY UPDATE",
                              *id, user.workspace_id) |
                          or_not_found(webhook_not_found));
  // The foreign key would take any strip, of any workspace.
  if (body->plan_id) TRY(co_await require_plan(tx, user.workspace_id, *body->plan_id));

  const auto name = body->name.value_or(stored.name);
  // $4 and $5 are NULL when the body leaves them out, and COALESCE then keeps the column. The
  // match key needs the flag $6, because NULL is a meaningful value there: an empty outer optional
  // gives false and keeps the old key, one that holds an empty optional gives true with NULL and
  // clears it, and a full one gives true with the new key.
  auto webhook = TRY(co_await tx.fetch_one<InboundWebhook>(
                         R"(UPDATE inbound_webhooks
                            SET name = $3, plan_id = COALESCE($4, plan_id), field_mappings = COALESCE($5, field_mappings),
                                match_key = CASE WHEN $6 THEN $7 ELSE match_key END, updated_at = NOW()
                            WHERE id = $1 AND workspace_id = $2 RETURNING *)",
                         *id, user.workspace_id, text::trim(name), body->plan_id, jsonb_or_null(body->field_mappings),
                         body->match_key.has_value(), jsonb_or_null(body->match_key.value_or(std::nullopt))) |
                     or_internal("Failed to update"));
  TRY(co_await tx.commit());
  co_return Json{std::move(webhook)};
}

Task<AppResult<Status>> delete_inbound_webhook(AppState& state, WorkspaceUser user, Path<Uuid> id) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // RETURNING gives back the id of the deleted row, so an id that matches nothing comes out as an
  // absent result and becomes the not-found answer.
  TRY(co_await tx.committing().fetch_optional<Uuid>(
          "DELETE FROM inbound_webhooks WHERE id = $1 AND workspace_id = $2 RETURNING id", *id, user.workspace_id) |
      or_not_found(webhook_not_found));
  co_return no_content;
}

}  // namespace

http::Router crud_routes() {
  return http::Router()
      .get("/api/inbound-webhooks", list_inbound_webhooks)
      .post("/api/inbound-webhooks", create_inbound_webhook)
      .get("/api/inbound-webhooks/:id", get_inbound_webhook)
      .put("/api/inbound-webhooks/:id", update_inbound_webhook)
      .del("/api/inbound-webhooks/:id", delete_inbound_webhook);
}

}  // namespace velunda::routes::inbound_webhook
