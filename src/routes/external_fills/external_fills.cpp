/*
 * Takes one fill write from the holder of an API key through a single transaction. The plan is
 * required first, then a named fill is held, the plan's structure read, the labels turned into
 * fields and the author found; write_and_commit ends the transaction. An error in an earlier step
 * returns before that call. The workspace comes from the key, not from the request.
 */
#include "routes/external_fills/external_fills.hpp"

#include <fmt/ranges.h>

#include "middleware/api_key_auth.hpp"
#include "routes/prelude.hpp"
#include "services/fill_service/new_fill.hpp"
#include "services/fill_service/outside_write.hpp"

namespace velunda::routes::external_fills {
namespace {

namespace fills = services::fill_service;

// An empty result means that the request named no fill. An id that finds nothing is an error, so a
// mistyped id cannot end in a new fill.
Task<AppResult<std::optional<fills::TargetFill>>> hold_named_fill(pg::Transaction& tx, Uuid workspace_id,
                                                                  const ExternalFillRequest& request) {
  if (!request.fill_id) co_return std::nullopt;
  auto fill = TRY(co_await fills::hold_fill(tx, workspace_id, *request.fill_id));
  if (!fill) co_return not_found(fmt::format("Fill {} not found", *request.fill_id));
  // The labels are resolved against the plan in the request, so a fill of another plan would be
  // given the wrong fields.
  if (fill->plan_id != request.plan_id) co_return bad_request("Fill does not belong to the specified plan");
  co_return fill;
}

// Tries the labels to the end before it answers, so one reply names all the unknown ones. With
// labels "A", "B" and "C" of which only "B" is known, the message ends in "A, C".
AppResult<std::vector<fills::FieldValue>> resolve_labels(const domain::PlanStructure& plan,
                                                         const ExternalFillRequest& request) {
  const auto fields = plan.fields_by_label();
  std::vector<fills::FieldValue> values;
  std::vector<std::string_view> unresolved;
  for (const auto& [label, value] : request.fields) {
    if (const auto* field = domain::lookup(fields, label))
      values.push_back({**field, value});
    else
      unresolved.push_back(label);
  }
  if (!unresolved.empty()) return bad_request(fmt::format("Unresolved field names: {}", fmt::join(unresolved, ", ")));
  return values;
}

Task<AppResult<Json<ExternalFillResponse>>> upsert_fill(AppState& state, services::ApiKeyContext key,
                                                        Json<ExternalFillRequest> body) {
  // Refused before the transaction begins, so an empty request costs no database work.
  if (body->fields.empty()) co_return bad_request("fields must contain at least one entry");

  auto tx = TRY(co_await begin_with_rls(state.db, key.workspace_id));
  TRY(co_await fills::require_plan(tx, key.workspace_id, body->plan_id));
  const auto fill = TRY(co_await hold_named_fill(tx, key.workspace_id, *body));
  const auto plan = TRY(co_await fills::read_target_plan(tx, key.workspace_id, body->plan_id));
  const auto values = TRY(resolve_labels(plan.structure, *body));
  const auto owner =
      TRY(co_await services::Author::find(tx, key.created_by) | or_internal("Failed to get key owner email"));

  const auto written = TRY(co_await fills::write_and_commit(tx, {plan, fill, values, owner, "external_fill_api"}));
  co_return Json{ExternalFillResponse{written.id, written.case_number, written.created}, written.created ? 201 : 200};
}

}  // namespace

http::Router routes() { return http::Router().post("/api/external/fills", upsert_fill); }

}  // namespace velunda::routes::external_fills
