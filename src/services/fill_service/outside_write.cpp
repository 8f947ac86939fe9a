/*
 * Finds a fill by id, case number or field value and appends the values that differ to its strip
 * file. The `hold_` functions lock the fill's row, and `write_and_commit` must run in the same
 * transaction, or the file could change between the comparison and the append. The write works out
 * the datoms first, then inserts a draft if no fill was held, and commits last. File reading goes
 * through `async::blocking`, while the append and its commit are shielded together.
 */
#include "services/fill_service/outside_write.hpp"

#include "domain/coercion.hpp"
#include "domain/fill_answers.hpp"
#include "domain/structured_summary.hpp"
#include "domain/vocabulary.hpp"
#include "platform/async/runtime.hpp"
#include "platform/pg/pg.hpp"
#include "services/fill_service/new_fill.hpp"
#include "services/strip_format.hpp"
#include "services/strip_service.hpp"

namespace velunda::services::fill_service {

VELUNDA_RECORD(TargetFill, SnakeCase, id, plan_id, case_number, base_path, path, size_bytes);

namespace {

namespace attribute = domain::attribute;
using domain::Datom;
using domain::DatomValue;
using Datoms = StripService::Datoms;

// A search returns to its loop after this many files, which is where a time-out can end it.
constexpr std::size_t fills_per_step = 64;

// $1 is the workspace.
std::string select_fills(std::string_view condition, std::string_view ending = "FOR NO KEY UPDATE OF f") {
  // The lock names `f` alone, so the shared storage source's row stays free and fills of one
  // source do not wait for each other. NO KEY UPDATE still lets other transactions insert rows
  // that refer to the fill. Conditions number their own parameters from $2.
  return fmt::format(
      R"(SELECT f.id, f.parent_id AS plan_id, COALESCE(f.case_number, '') AS case_number, s.base_path, f.path,
                f.size_bytes
         FROM strips f JOIN strip_source s ON s.id = f.strip_source_id
         WHERE f.workspace_id = $1 AND f.kind = 'fill' AND {} {})",
      condition, ending);
}

AppResult<DatomValue> coerce(const FieldValue& sent) {
  return domain::coerce_value(sent.value, sent.field.input_type) | or_invalid({});
}

// Blocks. A fill has no file before its first save; one that had content has lost it.
AppResult<Datoms> read_fill(const TargetFill& fill) {
  auto datoms = StripService::read_strip_file_blocking(fill.base_path, fill.path);
  if (!datoms && datoms.error().is_file_missing() && fill.size_bytes == 0) return Datoms();
  return std::move(datoms) | or_internal("Failed to read fill");
}

// Blocks. Null if none of them has the value.
AppResult<const TargetFill*> first_with_value(std::span<const TargetFill> fills, std::string_view field_id,
                                              const DatomValue& value) {
  for (const auto& fill : fills) {
    // An unreadable file ends the whole search with an error. Skipping it could pass off an older
    // fill as the newest match.
    const auto datoms = TRY_SYNC(read_fill(fill));
    const auto answers = domain::current_field_values(datoms);
    const auto* answer = domain::lookup(answers, field_id);
    if (answer != nullptr && (*answer)->v == value) return &fill;
  }
  return nullptr;
}

// Blocks. The datoms that give the fill these values, as one transaction.
AppResult<Datoms> work_out_changes(const OutsideWrite& write) {
  Datoms stored;
  // Without a held fill `stored` stays empty, so each value sent is treated as a first answer.
  if (write.fill) stored = TRY_SYNC(read_fill(*write.fill));
  const auto answers = domain::current_field_values(stored);

  std::vector<domain::JsonDatom> changes;
  std::uint64_t bytes = 0;
  const auto tx_id = new_ulid();
  // `bytes` counts the text of the values, retracted ones included, but not the ids and names
  // beside them.
  const auto add = [&](const std::string& entity, attribute::Name name, const DatomValue& value, bool asserts) {
    changes.push_back({entity, std::string(name), value.to_tagged_string(), asserts, tx_id});
    bytes += changes.back().v.size();
  };
  for (const auto& sent : write.values) {
    const auto value = TRY_SYNC(coerce(sent));
    const auto* answer = domain::lookup(answers, sent.field.id);
    // Say the file has A = 1, and A = 1 and B = 2 are sent. A adds nothing, and B adds two datoms
    // on a new entity: one that ties it to the plan's field and one with the value.
    if (answer == nullptr) {
      const auto entity = new_ulid();
      add(entity, attribute::fill_field_plan, DatomValue::entity_ref(sent.field.id), true);
      add(entity, attribute::fill_value, value, true);
    } else if (const Datom& old = **answer; old.v != value) {
      // A changed answer keeps its entity, so the link to the field is not written again. Going
      // from 1 to 3 retracts 1 and then asserts 3.
      add(old.e, attribute::fill_value, old.v, false);
      add(old.e, attribute::fill_value, value, true);
    }
    // Mappings can repeat one large value any number of times, and so fill the memory from a small request.
    if (bytes > strip_format::max_appendable_mb << 20)
      return bad_request(
          fmt::format("Failed to write strip: Strip file exceeds {}MB limit", strip_format::max_appendable_mb));
  }
  write.author.stamp(changes);
  return domain::json_datoms_to_datoms(std::move(changes));
}

Task<AppResult<WrittenFill>> create_unless_held(pg::Transaction& tx, const OutsideWrite& write) {
  if (write.fill) co_return WrittenFill{write.fill->id, write.fill->case_number};

  const auto& plan = write.plan;
  auto id = new_ulid();
  // The row is inserted in `tx` but not committed here, so a later failure takes the new draft
  // away with the transaction.
  auto inserted =
      TRY(co_await insert_fill(tx, {id, plan.id, plan.strip_source_id, {write.author.account_id, plan.workspace_id}}));
  co_return WrittenFill{std::move(id), std::move(inserted.case_number), true};
}

// To be shielded: no rollback undoes the append, so a time-out must not part it from the commit.
Task<AppResult<>> append_and_commit(pg::Transaction& tx, const OutsideWrite& write, std::string_view fill_id,
                                    std::span<const Datom> changes) {
  const auto workspace_id = write.plan.workspace_id;
  // The export would go on serving the values of the editor's last save. Without them it reads the strip.
  if (write.fill)
    tx.defer(R"(UPDATE strips SET summary = summary - $3::text
                WHERE id = $1 AND workspace_id = $2 AND jsonb_typeof(summary) = 'object')",
             fill_id, workspace_id, domain::structured_xml_member);
  // If the append fails, this returns before the commit and the row changes are dropped. In the
  // reverse order a committed row could lack its answers.
  TRY(co_await StripService::write_fill_datoms(tx, fill_id, workspace_id, changes, write.author.lock(write.reason)));
  TRY(co_await tx.commit());
  co_return ok;
}

}  // namespace

Task<AppResult<TargetPlan>> read_target_plan(pg::Executor& db, Uuid workspace_id, std::string_view plan_id) {
  const auto unreadable = or_internal("Failed to read plan");
  const auto row = TRY(
      co_await StripService::get_strip_with_source(db, plan_id, workspace_id, domain::StripKind::Plan) | unreadable);
  // The captured `row` lives in the coroutine's frame, which waits for the blocking call to end,
  // so the references stay valid. Reading and parsing share one trip off the loop.
  const auto parse_file = [&] -> ServiceResult<domain::PlanStructure> {
    auto datoms = TRY_SYNC(StripService::read_strip_file_blocking(row.source_base_path, row.strip.path));
    return domain::parse_plan_structure(std::move(datoms));
  };
  auto structure = TRY(co_await async::blocking(parse_file) | unreadable);
  co_return TargetPlan{row.strip.id, workspace_id, row.strip.strip_source_id, std::move(structure)};
}

Task<AppResult<std::optional<TargetFill>>> hold_fill(pg::Transaction& tx, Uuid workspace_id, std::string_view id) {
  co_return co_await tx.fetch_optional<TargetFill>(select_fills("f.id = $2"), workspace_id, id);
}

// A fill of another plan gives an empty result, just like an unknown id.
Task<AppResult<std::optional<TargetFill>>> hold_plan_fill(pg::Transaction& tx, const TargetPlan& plan,
                                                          std::string_view id) {
  co_return co_await tx.fetch_optional<TargetFill>(select_fills("f.parent_id = $2 AND f.id = $3"), plan.workspace_id,
                                                   plan.id, id);
}

Task<AppResult<std::optional<TargetFill>>> hold_fill_by_case_number(pg::Transaction& tx, const TargetPlan& plan,
                                                                    std::string_view case_number) {
  // This compares the column itself, not the COALESCE in the select list. A fill without a case
  // number is therefore not found by an empty string.
  co_return co_await tx.fetch_optional<TargetFill>(select_fills("f.parent_id = $2 AND f.case_number = $3"),
                                                   plan.workspace_id, plan.id, case_number);
}

Task<AppResult<std::optional<TargetFill>>> hold_fill_by_field_value(pg::Transaction& tx, const TargetPlan& plan,
                                                                    FieldValue wanted) {
  // The wanted value goes through the same coercion as a written one, so both sides of the
  // comparison have the same form. A value that does not fit the field fails here, before any file
  // is read.
  const auto value = TRY(coerce(wanted));
  // The list is read without row locks; otherwise one search would hold up the writers of all the
  // plan's fills. The order makes the first match the newest.
  const auto sql = select_fills("f.parent_id = $2 AND f.deleted_at IS NULL", "ORDER BY f.created_at DESC");
  const auto fills =
      TRY(co_await tx.fetch_all<TargetFill>(sql, plan.workspace_id, plan.id) | or_internal("Failed to list fills"));

  // With 150 fills the steps take 64, 64 and 22 files. The `min` matters in the last one, since
  // `first` must not ask for more than the span has.
  for (std::span rest(fills); !rest.empty();) {
    const auto step = rest.first(std::min(rest.size(), fills_per_step));
    const auto* match = TRY(co_await async::blocking([&] { return first_with_value(step, wanted.field.id, value); }));
    // Fetches the row again under the lock, because its size may have changed since the list was
    // read.
    if (match != nullptr) co_return co_await hold_plan_fill(tx, plan, match->id);
    rest = rest.subspan(step.size());
  }
  co_return std::nullopt;
}

Task<AppResult<WrittenFill>> write_and_commit(pg::Transaction& tx, OutsideWrite write) {
  // Values are checked before the draft is inserted, so a bad one costs no row.
  const auto changes = TRY(co_await async::blocking([&] { return work_out_changes(write); }));
  auto fill = TRY(co_await create_unless_held(tx, write));
  // Even with nothing to append the commit is needed, as it keeps a draft that was just inserted.
  if (changes.empty())
    TRY(co_await tx.commit());
  else
    TRY(co_await async::shielded(append_and_commit(tx, write, fill.id, changes)));
  co_return fill;
}

}  // namespace velunda::services::fill_service
