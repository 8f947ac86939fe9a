#include "services/fill_service/save.hpp"

#include <map>

#include "domain/fill_sync.hpp"
#include "domain/structured_summary.hpp"
#include "platform/async/runtime.hpp"
#include "platform/log/log.hpp"
#include "platform/pg/json.hpp"
#include "services/author.hpp"
#include "services/fill_access.hpp"
#include "services/fill_service/new_fill.hpp"
#include "services/fill_service/search_terms.hpp"
#include "services/fill_service/summary_inputs.hpp"
#include "services/gdpr/audit.hpp"
#include "services/gdpr/consent.hpp"
#include "services/strip_service.hpp"
#include "utils/rls.hpp"

namespace velunda::services::fill_service {
namespace {

using domain::Actor;
using domain::Datom;
using domain::StructuredXmlSummary;

constexpr std::string_view database_failure = "Failed to save fill: Database error";

// All that a save needs of its plan's row.
struct Plan {
  Uuid strip_source_id;
  std::string base_path;
  std::string path;
  Timestamp updated_at;
  std::optional<std::string> consent_text;  // never empty
};
VELUNDA_RECORD(Plan, SnakeCase, strip_source_id, base_path, path, updated_at, consent_text);

struct ContextRow {
  Plan plan;
  std::optional<std::string> email;
};
VELUNDA_RECORD(ContextRow, SnakeCase, (plan, .flatten = true), email);

// What a save reads besides the fill.
struct Context {
  Plan plan;
  Author author;
};

// A fill whose row this transaction holds, so that neither its status nor its file can change.
struct HeldFill {
  std::string base_path;
  std::string path;
  bool is_new = false;
};

// What a save writes.
struct Changes {
  std::vector<Datom> datoms;
  FillSummary row;
};

// Nothing if the workspace has no such fill.
Task<AppResult<std::optional<HeldFill>>> hold_editable_fill(pg::Transaction& tx, Actor actor, std::string_view id) {
  auto fill = TRY(co_await find_permitted_fill(tx, actor, id, FillAction::Write,
                                               {.for_update = true, .failure = "Failed to check fill status"}));
  if (!fill) co_return std::nullopt;
  if (fill->is_locked()) co_return bad_request("Fill is locked and cannot be edited");
  co_return HeldFill{std::move(fill->base_path), std::move(fill->path)};
}

// One statement for both, since what bounds the rate of saves is how long each keeps a connection.
Task<AppResult<Context>> read_context(pg::Transaction& tx, Actor actor, std::string_view plan_id) {
  auto row = TRY(co_await tx.fetch_optional<ContextRow>(
                     R"(SELECT p.strip_source_id, s.base_path, p.path, p.updated_at,
                               NULLIF(p.summary->>'consent_text', '') AS consent_text,
                               (SELECT email FROM account WHERE id = $3) AS email
                        FROM strips p JOIN strip_source s ON s.id = p.strip_source_id
                        WHERE p.id = $1 AND p.workspace_id = $2 AND p.kind = 'plan')",
                     plan_id, actor.workspace_id, actor.account_id) |
                 or_internal(database_failure));
  if (!row) co_return internal_error(fmt::format("Failed to save fill: Plan {} not found", plan_id));
  if (!row->email) co_return internal_error(behind("Failed to get user email", pg::Error::row_not_found()));
  co_return Context{std::move(row->plan), {actor.account_id, *std::move(row->email)}};
}

Task<AppResult<HeldFill>> create_unless_found(pg::Transaction& tx, Actor actor, const FillEdit& edit, const Plan& plan,
                                              std::optional<HeldFill> found) {
  auto path =
      TRY(domain::generate_fill_path(edit.plan_id, edit.fill_id) | or_internal("Failed to save fill: Invalid ID"));
  if (found) co_return *std::move(found);

  const NewFill fill{edit.fill_id, edit.plan_id, plan.strip_source_id, actor};
  const bool inserted = TRY(co_await insert_fill_unless_taken(tx, fill, path) | or_internal(database_failure));
  if (inserted) co_return HeldFill{plan.base_path, std::move(path), true};

  // Either another save was first, or the id is a plan's or another workspace's.
  auto theirs = TRY(co_await hold_editable_fill(tx, actor, edit.fill_id));
  if (!theirs)
    co_return internal_error(fmt::format("{}: the id {} or its case number is taken", database_failure, edit.fill_id));
  co_return *std::move(theirs);
}

// The fill as it will be with `added`. Nothing if a file cannot be read: the export would take a summary that lacks
// answers for the fill's content.
std::optional<StructuredXmlSummary> summarize(const Plan& plan, const HeldFill& fill, std::span<const Datom> added) {
  const auto structure = plan_structure(plan.base_path, plan.path);
  if (!structure) {
    log::warn("Failed to load plan datoms for XML preprocessing");
    return std::nullopt;
  }
  auto saved = active_fill_datoms(fill.base_path, fill.path);
  if (!saved && !saved.error().is_file_missing()) {
    log::warn("Failed to load fill datoms for XML preprocessing: {}", saved.error());
    return std::nullopt;
  }
  auto datoms = std::move(saved).value_or(std::vector<Datom>());
  datoms.insert(datoms.end(), added.begin(), added.end());
  return domain::build_structured_xml(**structure, datoms, domain::plan_version(plan.updated_at));
}

// The editor's summary, with a structured one that is the server's or none at all.
std::optional<json::Raw> summary_to_store(const std::optional<json::Value>& sent,
                                          const std::optional<StructuredXmlSummary>& structured) {
  if (!sent && !structured) return std::nullopt;
  if (sent && !sent->is_object()) return json::Raw{json::to_string(*sent)};

  std::map<std::string_view, json::Raw> members;
  if (sent)
    for (const auto& [name, value] : sent->get_ref<const json::Value::object_t&>())
      if (name != domain::structured_xml_member) members[name] = {json::to_string(value)};
  if (structured) members[domain::structured_xml_member] = {json::to_string(*structured)};
  return json::Raw{json::to_string(members)};
}

// Blocks. The reading and all the work that grows with the fill are here, so that they leave the loop together.
Changes work_out_changes(const FillEdit& edit, const Plan& plan, const HeldFill& fill) {
  Changes changes{.datoms = domain::json_datoms_to_datoms(edit.datoms)};
  changes.row.summary = summary_to_store(edit.summary, summarize(plan, fill, changes.datoms));
  if (edit.summary) changes.row.search_strings = summary_terms(*edit.summary);
  return changes;
}

// No rollback undoes the append, so it is the last work before the commit.
Task<AppResult<>> write_and_commit(pg::Transaction& tx, Uuid workspace_id, std::string_view id, const Changes& changes,
                                   const domain::StripLock& lock) {
  const auto written =
      co_await StripService::write_fill_datoms(tx, id, workspace_id, changes.datoms, lock, &changes.row);
  if (!written && written.error().kind == ServiceError::Kind::Database)
    co_return written | or_internal("Failed to save fill");
  TRY(written);
  log::info("Upserted fill {}", id);
  TRY(co_await tx.commit());
  co_return ok;
}

Task<> announce(AppState& state, Actor actor, const Plan& plan, const HeldFill& fill,
                const domain::FillSyncEvent& saved) {
  if (fill.is_new) PermissionService::invalidate_access_for_resource(saved.fill_id);
  state.fill_sync->broadcast(saved);
  if (plan.consent_text)
    co_await log_gdpr_event(state.admin_db, {.action = GdprAction::ConsentGiven,
                                             .actor_id = actor.account_id,
                                             .workspace_id = actor.workspace_id,
                                             .metadata = {{"fill_id", saved.fill_id}}});
}

}  // namespace

Task<AppResult<std::vector<domain::JsonDatom>>> save(AppState& state, Actor actor, FillEdit edit) {
  const auto& id = edit.fill_id;
  auto tx = TRY(co_await begin_with_rls(state.db, actor.workspace_id));
  auto found = TRY(co_await hold_editable_fill(tx, actor, id));
  const auto [plan, author] = TRY(co_await read_context(tx, actor, edit.plan_id));
  const auto fill = TRY(co_await create_unless_found(tx, actor, edit, plan, std::move(found)));

  const auto changes = co_await async::blocking([&] {
    author.stamp(edit.datoms);
    return work_out_changes(edit, plan, fill);
  });
  if (plan.consent_text) TRY(co_await record_consent(tx, actor, id, *plan.consent_text));

  // A time-out from here on would leave answers in the file without their summary, their consent or their watchers.
  domain::FillSyncEvent saved{id, actor.account_id, std::move(edit.datoms)};
  const auto finish = [&]() -> Task<AppResult<>> {
    TRY(co_await write_and_commit(tx, actor.workspace_id, id, changes, author.lock("save_fill")));
    co_await announce(state, actor, plan, fill, saved);
    co_return ok;
  };
  TRY(co_await async::shielded(finish()));
  co_return std::move(saved.datoms);
}

}  // namespace velunda::services::fill_service
