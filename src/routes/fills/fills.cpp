/*
 * Serves the HTTP requests that create, save, search, resolve, lock and submit fills, leaving most
 * of the work to the fill and webhook services. A handler that opens a transaction ties it to one
 * workspace and commits before it builds a successful reply. Saving, locking and submitting first
 * wait for a delivery turn on the fill and keep it until the handler ends. Locking and submitting
 * then read the fill through hold_fill, so its status cannot change between the check and the
 * commit. Submitting also dispatches webhooks inside the transaction and broadcasts the new datoms
 * after it.
 */
#include "routes/fills/fills.hpp"

#include <algorithm>

#include <fmt/ranges.h>

#include "domain/fill_sync.hpp"
#include "domain/vocabulary.hpp"
#include "platform/async/runtime.hpp"
#include "routes/fills/records.hpp"
#include "routes/prelude.hpp"
#include "services/author.hpp"
#include "services/fill_access.hpp"
#include "services/fill_service/new_fill.hpp"
#include "services/fill_service/save.hpp"
#include "services/fill_service/search.hpp"
#include "services/fill_service/search_terms.hpp"
#include "services/strip_service.hpp"
#include "services/webhook_service/delivery.hpp"
#include "services/webhook_service/delivery_turn.hpp"

namespace velunda::routes::fills {
namespace {

namespace fill_service = services::fill_service;
namespace webhook_service = services::webhook_service;
using services::Author;
using services::FoundFill;
using SearchPage = domain::PaginatedResponse<FillSearchResult>;

Task<AppResult<Json<CreateFillResponse>>> create_fill(AppState& state, WorkspaceUser user,
                                                      Json<CreateFillRequest> body) {
  const auto& plan_id = body->plan_id;
  log::info("Creating new fill for plan {}", plan_id);
  const auto id = new_ulid();

  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // The plan is checked in the transaction that inserts the fill, and a failure here ends the
  // request before a row is written. The source id it yields goes into both the insert and the
  // reply.
  const auto source_id = TRY(co_await fill_service::require_plan(tx, user.workspace_id, plan_id));
  auto fill = TRY(co_await fill_service::insert_fill(tx, {id, plan_id, source_id, user}));
  TRY(co_await tx.commit());

  log::info("Successfully created fill {} (case {}) for plan {}", id, fill.case_number, plan_id);
  // Moves the case number and path out of the fill, so the log line that reads the case number has
  // to stay above. The status is written here as a literal and is not read back from the insert.
  co_return Json{CreateFillResponse{.fill_id = id,
                                    .case_number = std::move(fill.case_number),
                                    .plan_id = plan_id,
                                    .workspace_id = user.workspace_id,
                                    .strip_source_id = source_id,
                                    .path = std::move(fill.path),
                                    .status = "draft",
                                    .created_at = fill.created_at,
                                    .created_by = user.account_id}};
}

Task<AppResult<Json<SaveFillResponse>>> save_fill(AppState& state, WorkspaceUser user, Json<SaveFillRequest> body) {
  // Binds by position to the fields of SaveFillRequest, so their declared order decides which
  // string is the plan and which the fill. The names are references, which lets the moves below
  // empty the body instead of copying the datoms.
  auto& [plan_id, id, datoms, summary] = *body;
  log::info("Saving fill {} with {} datoms", id, datoms.size());
  // Kept in a named local so that the turn lasts until the handler returns. As a temporary it
  // would end before the save began.
  const auto turn = co_await webhook_service::DeliveryTurn::wait_behind(user.workspace_id, id);
  // The id is copied while the other fields are moved, because the log line and the reply still
  // need it.
  auto saved =
      TRY(co_await fill_service::save(state, user, {std::move(plan_id), id, std::move(datoms), std::move(summary)}));
  log::info("Successfully saved fill {} with {} datoms", id, saved.size());
  co_return Json{SaveFillResponse{std::move(id), std::move(saved)}};
}

// Takes an AuthenticatedUser where the other handlers take a WorkspaceUser: the workspace comes
// from the query, so access to it has to be checked in here.
Task<AppResult<Json<SearchPage>>> search_fills(AppState& state, const AuthenticatedUser& user,
                                               Query<SearchFillsQuery> query) {
  log::info("Searching fills for query: {}", query->q);
  const auto page = domain::Page::requested(query->limit, query->offset);
  // The lambda borrows the query by reference, which holds because the handler stays suspended
  // here until the result is back.
  const auto terms = co_await async::blocking([&] { return fill_service::query_terms(query->q); });
  // A query without usable terms gets an empty page with a total of 0, and no transaction is
  // opened for it.
  if (terms.empty()) co_return Json{page.of<FillSearchResult>({}, 0)};
  log::debug("Normalized search terms: {}", terms);
  if (const auto access = user.require_workspace(query->workspace_id); !access)
    co_return forbidden(access.error().message);

  auto tx = TRY(co_await begin_in_workspace(state, query->workspace_id));
  auto found =
      TRY(co_await fill_service::search(tx, {user.account_id, query->workspace_id}, {terms, query->plan_id, page}));
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));

  log::info("Found {} results (total {}) for query: {}", found.items.size(), found.total_count, query->q);
  co_return Json{std::move(found)};
}

Task<AppResult<Json<ResolveCaseResponse>>> resolve_case(AppState& state, WorkspaceUser user,
                                                        Query<ResolveCaseQuery> query) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  auto id = TRY(co_await fill_service::find_by_case_number(tx, user, query->case_number));
  // Commits before looking at the result, so a lookup that found nothing ends its transaction in
  // the same way as one that did.
  TRY(co_await tx.commit());
  if (!id) co_return not_found("No fill found for this case number");
  co_return Json{ResolveCaseResponse{*std::move(id)}};
}

// The fill's status holds until the transaction ends.
Task<AppResult<FoundFill>> hold_fill(pg::Transaction& tx, WorkspaceUser user, std::string_view id,
                                     std::string_view failure = {}) {
  // Asks for write permission, passes over deleted fills and takes the row for update. A second
  // request for the same fill waits here and then reads the status that the first one left.
  co_return co_await services::find_permitted_fill(tx, user, id, services::FillAction::Write,
                                                   {.skip_deleted = true, .for_update = true, .failure = failure}) |
      or_not_found("Fill not found");
}

Task<AppResult<Json<LockFillResponse>>> toggle_fill_lock(AppState& state, WorkspaceUser user, Path<std::string> id) {
  // Waits before the transaction begins, so no row is held while another request has its turn.
  const auto turn = co_await webhook_service::DeliveryTurn::wait_behind(user.workspace_id, *id);
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  const auto fill = TRY(co_await hold_fill(tx, user, *id, "DB error"));
  // The toggle needs a present status to flip, so a fill without one is an error and is not taken
  // for a draft.
  if (!fill.status) co_return internal_error("DB error: the fill has no status");

  // One endpoint works both ways: a locked fill becomes a draft, and a fill with any other status
  // becomes locked.
  const std::string status = fill.is_locked() ? "draft" : "locked";
  // Plans live in strips as well, hence the test on kind. Setting updated_at also moves the fill
  // ahead of others with an equal match count in the term search.
  TRY(co_await tx.execute(
          "UPDATE strips SET status = $1, updated_at = NOW() WHERE id = $2 AND workspace_id = $3 AND kind = 'fill'",
          status, *id, user.workspace_id) |
      or_internal("Failed to update status"));
  TRY(co_await tx.commit());

  log::info("Fill {} status changed to {}", *id, status);
  co_return Json{LockFillResponse{*id, status}};
}

// Gives the datoms that it appended.
Task<AppResult<std::vector<domain::JsonDatom>>> mark_submitted(pg::Transaction& tx, Uuid workspace_id,
                                                               const std::string& id, const Author& author) {
  // The submission is recorded as a single datom with a fresh ULID, so submitting the same fill
  // twice gives two distinct datoms.
  std::vector<domain::JsonDatom> datoms{
      {id, std::string(domain::attribute::fill_submitted), "s:true", true, new_ulid()}};
  // Has to come before the write, because the stored datoms and the ones returned for the webhooks
  // and the broadcast are all taken from this vector.
  author.stamp(datoms);
  TRY(co_await services::StripService::write_fill_datoms(tx, id, workspace_id, domain::json_datoms_to_datoms(datoms),
                                                         {.holder_id = author.account_id, .reason = "submit_fill"}));
  // Runs in the caller's transaction, so the timestamp and the datom are committed together.
  TRY(co_await tx.execute("UPDATE strips SET last_submitted_at = NOW() WHERE id = $1 AND workspace_id = $2", id,
                          workspace_id));
  co_return datoms;
}

Task<AppResult<Json<SubmitFillResponse>>> submit_fill(AppState& state, WorkspaceUser user, Path<std::string> id) {
  // Looked up before the turn and the transaction, so a failure here ends the request with neither
  // of them taken.
  const auto author = TRY(co_await Author::find(state.db, user.account_id) | or_internal("Failed to get user email"));
  const auto turn = co_await webhook_service::DeliveryTurn::wait(state.db, user.workspace_id, *id);

  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  const auto fill = TRY(co_await hold_fill(tx, user, *id));
  // The plan id is dereferenced for the webhooks below and the lock check needs the status, so
  // both must be present from here on.
  if (!fill.plan_id || !fill.status) co_return std::unexpected(pg::Error{"the fill has no plan or no status"});
  if (fill.is_locked()) co_return bad_request("Fill is locked and cannot be submitted");

  auto datoms = TRY(co_await mark_submitted(tx, user.workspace_id, *id, author));
  // The result is not wrapped in TRY: a delivery that fails does not stop the commit but is
  // reported to the caller in the reply. The datoms are passed before the broadcast moves them
  // away.
  auto deliveries =
      co_await webhook_service::dispatch_fill_save_sync(tx, {user.workspace_id, *fill.plan_id, *id, datoms});
  TRY(co_await tx.commit());
  // Comes after the commit, so listeners do not hear of datoms that failed to be stored.
  state.fill_sync->broadcast({*id, user.account_id, std::move(datoms)});

  // With no webhooks all_of runs over an empty range and gives true, so the line reads 0
  // dispatched, all ok: true.
  log::info("Fill {} submitted, {} webhooks dispatched (all ok: {})", *id, deliveries.size(),
            std::ranges::all_of(deliveries, &WebhookResult::success));
  co_return Json{SubmitFillResponse{*id, std::move(deliveries)}};
}

}  // namespace

http::Router routes() {
  return http::Router()
      .post("/api/fills/create", create_fill)
      .post("/api/fills/save", save_fill)
      .get("/api/fills/search", search_fills)
      .get("/api/fills/resolve-case", resolve_case)
      .post("/api/fills/:fill_id/lock", toggle_fill_lock)
      .post("/api/fills/:fill_id/submit", submit_fill);
}

}  // namespace velunda::routes::fills
