/*
 * Adds the `strips` row of a new fill and leaves its file alone. Both insert functions run one
 * shared statement but read a conflict differently: to `insert_fill` it is an error, to
 * `insert_fill_unless_taken` a plain false. Neither looks the plan up, so a caller with an
 * unchecked plan id needs `require_plan` first and passes on the source it gives.
 */
#include "services/fill_service/new_fill.hpp"

#include "domain/strip.hpp"
#include "platform/crypto/random.hpp"
#include "platform/pg/pg.hpp"

namespace velunda::services::fill_service {

VELUNDA_RECORD(InsertedFill, SnakeCase, case_number, path, created_at);

namespace {

Task<pg::Result<InsertedFill>> insert_row(pg::Executor& db, const NewFill& fill, std::string_view path,
                                          std::string_view on_conflict = {}) {
  // `on_conflict` becomes part of the SQL text, so pass only constants. `$7` fills both times, so
  // a new row has equal ones.
  const auto sql = fmt::format(
      R"(INSERT INTO strips (id, kind, workspace_id, strip_source_id, parent_id, path, created_by, status, created_at,
                             updated_at, case_number)
         VALUES ($1, 'fill', $2, $3, $4, $5, $6, 'draft', $7, $7, $8) {} RETURNING case_number, path, created_at)",
      on_conflict);
  return db.fetch_one<InsertedFill>(sql, fill.id, fill.creator.workspace_id, fill.strip_source_id, fill.plan_id, path,
                                    fill.creator.account_id, Timestamp::now(), generate_case_number());
}

}  // namespace

std::string generate_case_number() { return crypto::random_text(12, "2345679ACDEFGHJKLMNPQRTUVWXY"); }

Task<AppResult<Uuid>> require_plan(pg::Executor& db, Uuid workspace_id, std::string_view plan_id) {
  const auto source_id = TRY(co_await db.fetch_optional<Uuid>(
      "SELECT strip_source_id FROM strips WHERE id = $1 AND workspace_id = $2 AND kind = 'plan'", plan_id,
      workspace_id));
  if (!source_id) co_return not_found(fmt::format("Plan {} not found", plan_id));
  co_return *source_id;
}

Task<AppResult<InsertedFill>> insert_fill(pg::Executor& db, NewFill fill) {
  const auto path = TRY(domain::generate_fill_path(fill.plan_id, fill.id) | or_invalid("Invalid ID"));
  co_return co_await insert_row(db, fill, path) | or_internal("Failed to create fill");
}

Task<pg::Result<bool>> insert_fill_unless_taken(pg::Executor& db, NewFill fill, std::string_view path) {
  // Not only on the id: two inserts of one fill within a second may collide on the path first.
  const auto inserted = co_await insert_row(db, fill, path, "ON CONFLICT DO NOTHING");
  // With DO NOTHING a conflict returns no row, which `fetch_one` reports as row-not-found. That
  // error alone means "taken"; others are passed on.
  if (!inserted && !inserted.error().is_row_not_found()) co_return std::unexpected(inserted.error());
  co_return inserted.has_value();
}

}  // namespace velunda::services::fill_service
