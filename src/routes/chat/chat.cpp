/*
 * Creates, loads, edits and saves the plan draft held in an account's chat session. New and load
 * build a draft and store a session under the account id; message and rollback derive a new draft
 * from the session's and swap it in with set_draft. These four write the answer through show
 * before they touch the stored session, so a failure on the way leaves it as it was. Save, message
 * and rollback need a session stored earlier and answer a bad request without one.
 */
#include "routes/chat/chat.hpp"

#include "platform/async/runtime.hpp"
#include "routes/chat/records.hpp"
#include "routes/prelude.hpp"
#include "services/chat/save.hpp"
#include "services/chat/session.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/strip_service.hpp"

namespace velunda::routes::chat {
namespace {

using services::PermissionService;
using services::chat::ChatSession;
using services::chat::Draft;

// A login that cannot enter the workspace in which the session was begun does not see it.
AppResult<std::shared_ptr<ChatSession>> find_session(AppState& state, const AuthenticatedUser& user) {
  // A missing session and one out of the login's reach get the same answer, so the caller cannot
  // tell them apart.
  auto session = state.chat_sessions->get(user.account_id);
  if (!session || !user.can_access((*session)->workspace_id())) return bad_request("No plan loaded");
  return *std::move(session);
}

// Writes the large parts of an answer, off the loops.
Task<LoadPlanResponse> show(const Draft& draft) {
  // The lambda refers to the caller's draft, which must outlive the awaited task. The callers hold
  // their draft in a local and await at once.
  return async::computing([&draft] {
    std::vector<RawDatom> datoms;
    datoms.reserve(draft.raw_datoms.size());
    // Bound in the draft's order e, a, v, op, tx and handed on in RawDatom's order a, e, op, tx,
    // v. Four of the five are string views, so swapping two of them would still compile.
    for (const auto& [e, a, v, op, tx] : draft.raw_datoms) datoms.push_back({a, e, op, tx, v});
    return LoadPlanResponse{{json::to_string(draft.snapshot)}, {json::to_string(datoms)}};
  });
}

Task<Json<StatusResponse>> chat_status() {
  // Tells whether a provider resolves without a key from the request. After a false here,
  // chat_message can still succeed with a key in its body.
  co_return Json{StatusResponse{services::chat::resolve_llm_provider().has_value()}};
}

Task<AppResult<Json<PlansResponse>>> chat_plans(AppState& state, WorkspaceUser user) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  const auto readable =
      TRY(co_await PermissionService::plan_read_access_filter(tx, user) | or_internal("Permission check failed"));

  pg::Params params;
  // Added first because the query names it $1; and_condition is handed the same params only
  // afterwards.
  params.add(user.workspace_id);
  // The access condition is part of the query, so LIMIT counts only plans that pass it: of 150
  // plans with 40 readable ones, all 40 are listed.
  const auto sql = fmt::format(R"(SELECT p.id, p.name FROM strips p
                                  WHERE p.workspace_id = $1 AND p.kind = 'plan' AND p.deleted_at IS NULL{}
                                  ORDER BY p.created_at DESC LIMIT 100)",
                               readable.and_condition("p", params));
  auto plans = TRY(co_await tx.fetch_all<PlanEntry>(sql, params) | or_internal("Failed to list plans"));
  TRY(co_await tx.commit());
  co_return Json{PlansResponse{std::move(plans)}};
}

Task<AppResult<Json<NewPlanResponse>>> chat_new_plan(AppState& state, WorkspaceUser user) {
  const auto draft = TRY(Draft::blank() | or_internal("Failed to derive snapshot"));
  auto shown = co_await show(*draft);
  // Null stands where chat_load_plan passes its draft a second time: nothing of a new plan has
  // been read from the database.
  state.chat_sessions->insert(user.account_id, std::make_shared<ChatSession>(user.workspace_id, draft, nullptr));
  // NewPlanResponse takes the datoms before the snapshot, the reverse of LoadPlanResponse. Both
  // are json::Raw, so the compiler would not notice a swap.
  co_return Json{NewPlanResponse{draft->snapshot.plan_id, std::move(shown.raw_datoms), std::move(shown.snapshot)}};
}

Task<AppResult<Json<LoadPlanResponse>>> chat_load_plan(AppState& state, WorkspaceUser user,
                                                       Json<LoadPlanRequest> body) {
  const auto& id = body->plan_id;
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // Comes before the read and in the same transaction, so that no datoms are fetched for a user
  // who may not read the plan.
  TRY(co_await PermissionService::require(tx, user, id, services::PlanAction::Read));
  auto datoms =
      TRY(co_await services::StripService::read_strip_datoms(tx, id, user.workspace_id, domain::StripKind::Plan) |
          or_internal("Failed to read plan datoms"));
  TRY(co_await tx.commit());

  // Moves the datoms out, so it may run only once. It runs after the commit, so that no
  // transaction stays open during the computation.
  const auto derive = [&] { return Draft::of(id, domain::datoms_to_json_datoms(std::move(datoms))); };
  const auto draft = TRY(co_await async::computing(derive) | or_internal("Failed to derive snapshot"));
  auto shown = co_await show(*draft);
  state.chat_sessions->insert(user.account_id, std::make_shared<ChatSession>(user.workspace_id, draft, draft));
  co_return Json{std::move(shown)};
}

Task<AppResult<Json<SavePlanResponse>>> chat_save_plan(AppState& state, WorkspaceUser user,
                                                       const AuthenticatedUser& login) {
  // Takes the login rather than the workspace user, because access is tested against the session's
  // own workspace, which may differ from the current one.
  const auto session = TRY(find_session(state, login));
  TRY(co_await services::chat::save_session(state, user, *session));
  co_return Json{SavePlanResponse{.plan_id = session->draft()->snapshot.plan_id}};
}

Task<AppResult<Json<RollbackResponse>>> chat_rollback(AppState& state, const AuthenticatedUser& user,
                                                      Json<RollbackRequest> body) {
  const auto session = TRY(find_session(state, user));
  // Yields a separate draft and leaves the session's own in place until set_draft, so a failed
  // derivation loses no edits.
  const auto derive = [&] { return session->draft()->without_transaction(body->tx_id); };
  const auto draft = TRY(co_await async::computing(derive) | or_internal("Re-derive failed"));
  auto shown = co_await show(*draft);
  session->set_draft(draft);
  co_return Json{std::move(shown)};
}

Task<AppResult<Json<ChatResponse>>> chat_message(AppState& state, const AuthenticatedUser& user,
                                                 Json<ChatMessageRequest> body) {
  // Settled before the session is looked up: a request without a usable key gets this message even
  // when no plan is loaded.
  auto provider = TRY(services::chat::resolve_llm_provider(body->api_key) |
                      or_bad_request("API key required — set MISTRAL_API_KEY or ANTHROPIC_API_KEY env var"));
  const auto session = TRY(find_session(state, user));

  const auto conversation = provider.begin(std::move(provider.api_key), std::move(body->messages));
  auto turn = TRY(co_await services::chat::run_turn(*conversation, session->draft()) | or_internal());
  auto shown = co_await show(*turn.draft);
  session->set_draft(turn.draft);  // behind the last wait, so that a time-out finds the session unchanged
  co_return Json{ChatResponse{std::move(turn.message), std::move(shown.snapshot), std::move(shown.raw_datoms),
                              std::move(turn.tool_calls), std::move(turn.tx_ids)}};
}

}  // namespace

http::Router routes() {
  return http::Router()
      .get("/api/chat/status", chat_status)
      .get("/api/chat/plans", chat_plans)
      .post("/api/chat/plan/new", chat_new_plan)
      .post("/api/chat/plan/load", chat_load_plan)
      .post("/api/chat/plan/save", chat_save_plan)
      .post("/api/chat/plan/rollback", chat_rollback)
      .post("/api/chat/message", chat_message);
}

}  // namespace velunda::routes::chat
