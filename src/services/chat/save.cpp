/*
 * Writes what a chat session has changed in its draft to the plan's strip, together with the
 * plan's row. The changes are worked out against the draft last saved, before the transaction
 * opens; then the row is locked and renamed or inserted, the datoms are appended, and the commit
 * follows. Only after that does the session count the draft as stored.
 */
#include "services/chat/save.hpp"

#include "platform/async/runtime.hpp"
#include "services/author.hpp"
#include "services/chat/session.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/plan_service.hpp"
#include "services/strip_service.hpp"
#include "utils/rls.hpp"

namespace velunda::services::chat {
namespace {

std::vector<domain::Datom> stamped_changes(const Draft& draft, const Draft* stored, const Author& author) {
  // Without a stored draft there is nothing to compare with, so the whole draft counts as new.
  auto changes = stored ? draft.changes_since(stored->raw_datoms) : draft.raw_datoms;
  author.stamp(changes);
  return domain::json_datoms_to_datoms(std::move(changes));
}

Task<AppResult<>> rename_row(pg::Transaction& tx, domain::Actor saver, const Snapshot& plan) {
  TRY(co_await PermissionService::require(tx, saver, plan.plan_id, PlanAction::Write));
  co_return co_await plan_service::rename(tx, saver.workspace_id, plan.plan_id, plan.form.plan_name) |
      or_internal("DB error");
}

Task<AppResult<>> insert_row(AppState& state, pg::Transaction& tx, domain::Actor saver, const Snapshot& plan) {
  TRY(co_await plan_service::insert(tx, {plan.plan_id, plan.form.plan_name, saver, state.strip_storage_path},
                                    {"Failed to get/create strip source", "Invalid ID", "DB error"}) |
      or_internal());
  co_return ok;
}

Task<AppResult<>> append_and_commit(pg::Transaction& tx, Uuid workspace_id, std::string_view id,
                                    std::span<const domain::Datom> datoms, const Author& author) {
  // Appends before the commit, so that a failed append leaves the row's change uncommitted.
  TRY(co_await StripService::write_plan_datoms(tx, id, workspace_id, datoms, author.lock("chat_save")));
  TRY(co_await tx.commit());
  co_return ok;
}

}  // namespace

Task<AppResult<>> save_session(AppState& state, domain::Actor saver, ChatSession& session) {
  const auto saving = co_await session.begin_save();
  // Taken once and held, so the rest saves this one draft even if the session gets another
  // meanwhile.
  const auto draft = session.draft();
  const auto& plan = draft->snapshot;

  const auto author = TRY(co_await Author::find(state.db, saver.account_id) | or_internal("Failed to get user email"));
  const auto changes = co_await async::computing([&] { return stamped_changes(*draft, saving.stored.get(), author); });

  auto tx = TRY(co_await begin_with_rls(state.db, saver.workspace_id));
  const bool exists =
      TRY(co_await plan_service::lock_if_exists(tx, saver.workspace_id, plan.plan_id) | or_internal("DB error"));
  // A plan that was stored before but has no row now is not made anew; only a first save inserts.
  if (exists)
    TRY(co_await rename_row(tx, saver, plan));
  else if (saving.stored)
    co_return not_found("Plan not found");
  else
    TRY(co_await insert_row(state, tx, saver, plan));

  // A time-out behind the append would leave lines in the strip that the session takes for unsaved.
  TRY(co_await async::shielded(append_and_commit(tx, saver.workspace_id, plan.plan_id, changes, author)));
  // Set any earlier, a failed save would make the next one leave out datoms that the strip lacks.
  saving.stored = draft;
  if (!exists) PermissionService::invalidate_access_for_resource(plan.plan_id);
  co_return ok;
}

}  // namespace velunda::services::chat
