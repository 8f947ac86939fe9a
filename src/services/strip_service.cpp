/*
 * Joins the strips' rows in the database to their files on disk. A row gives a base path and a
 * relative path, `resolve_strip_path` makes one path of them, and `strip_format` does the reading
 * and writing. Writers follow one course: `acquire_lock` sets the lock column and so holds the
 * row, the file is changed, and `release_sql` clears the lock and stores the new length, all in
 * the caller's transaction, which is not committed here. Readers take no lock.
 */
#include "services/strip_service.hpp"

#include <algorithm>

#include "platform/async/runtime.hpp"
#include "platform/file.hpp"
#include "platform/json/value.hpp"
#include "platform/log/log.hpp"
#include "platform/pg/json.hpp"
#include "platform/pg/pg.hpp"
#include "services/strip_format.hpp"

namespace velunda::services {
namespace {

using domain::Datom;
using domain::StripKind;
using domain::StripLock;
using domain::StripWithSource;
using strip_format::StripError;
using Missing = ServiceError::Missing;

struct StripRow {
  std::string id;
  StripKind kind = StripKind::Plan;
  std::string path;
  std::string base_path;
};
VELUNDA_RECORD(StripRow, SnakeCase, id, kind, path, base_path);

struct PurgeLock {
  std::string_view entity_id;
  // Set anew for each strip, as `purge_strip` makes its own record.
  std::string locked_at = Timestamp::now().to_rfc3339();
  std::string_view reason = "entity_purge";
};
VELUNDA_RECORD(PurgeLock, SnakeCase, entity_id, locked_at, reason);

// What keeps writers apart is the row lock that this update holds until the transaction ends. The record is cleared
// before that, so another transaction meets one only if it was committed by other means.
Task<ServiceResult<StripRow>> acquire_lock(pg::Transaction& tx, std::string_view id, Uuid workspace_id,
                                           json::Raw record, const FillSummary* summary = nullptr) {
  // The lock is tested and set in one statement, so there is no gap between the two. With a
  // summary the same statement stores it, and `$4` and `$5` then match the two values put into
  // `replaced`; without one both are left out.
  const auto sql = fmt::format(R"(UPDATE strips r SET lock = $3{} FROM strip_source rs
         WHERE r.id = $1 AND r.workspace_id = $2 AND r.lock IS NULL AND rs.id = r.strip_source_id
         RETURNING r.id, r.kind, r.path, rs.base_path)",
                               summary ? ", summary = $4, search_strings = $5" : "");
  pg::Params replaced;
  if (summary) {
    replaced.add(summary->summary);
    replaced.add(summary->search_strings);
  }
  auto locked = TRY(co_await tx.fetch_optional<StripRow>(sql, id, workspace_id, record, replaced));
  if (locked) co_return *std::move(locked);

  // The update matched nothing, which has more than one cause, so the row is looked up again by
  // id. An empty list means that there is no such row; a row whose entry is empty has no lock now.
  const auto row = TRY(co_await tx.fetch_all<std::optional<json::Value>>(
      "SELECT lock FROM strips WHERE id = $1 AND workspace_id = $2", id, workspace_id));
  const bool held = !row.empty() && row.front().has_value();
  // There are three outcomes: a held lock gives its JSON record, a row without a lock gives the
  // unknown state, and a missing row gives the same text but is marked `Missing::Row`, for callers
  // that treat it differently.
  co_return std::unexpected(ServiceError(ServiceError::Kind::LockContention,
                                         held ? json::to_string(*row.front()) : R"({"error":"unknown lock state"})",
                                         row.empty() ? Missing::Row : Missing::Nothing));
}

// A null `$3` keeps the stored size, so that a release without a new length changes only the lock
// and `updated_at`.
constexpr std::string_view release_sql =
    "UPDATE strips SET lock = NULL, updated_at = NOW(), size_bytes = COALESCE($3, size_bytes) "
    "WHERE id = $1 AND workspace_id = $2";

// Only logs a failure, so the caller's own result stands.
Task<> release_lock(pg::Transaction& tx, std::string_view noun, std::string_view id, Uuid workspace_id,
                    std::optional<std::int64_t> new_size = std::nullopt) {
  if (const auto released = co_await tx.execute(release_sql, id, workspace_id, new_size); !released)
    log::error("Failed to release lock on {} {}: {} — lock may be orphaned", noun, id, ServiceError(released.error()));
}

// Gives the file's new length.
Task<ServiceResult<std::int64_t>> append_to_file(const StripRow& strip, StripKind kind, std::span<const Datom> datoms) {
  // `acquire_lock` does not look at the kind, so a plan's id passed for a fill is turned away
  // here, before the file is touched.
  if (strip.kind != kind) co_return std::unexpected(pg::Error::row_not_found());
  auto file = TRY(StripService::resolve_strip_path(strip.base_path, strip.path));
  log::info("Writing {} datoms to {} file: {}", datoms.size(), to_word(kind), file.native());
  const auto size = co_await strip_format::write_strip(std::move(file), datoms, true);
  if (!size) co_return invalid_data(fmt::format("Failed to write strip: {}", size.error()));
  co_return static_cast<std::int64_t>(*size);
}

// Sets the lock, appends, and then leaves the release to `tx.defer` with the new length. If the
// append fails, the lock is released at once without a length, so the stored size stays, and the
// append's error is returned.
Task<ServiceResult<>> write_strip_datoms(pg::Transaction& tx, std::string_view id, Uuid workspace_id, StripKind kind,
                                         std::span<const Datom> datoms, const StripLock& lock,
                                         const FillSummary* summary = nullptr) {
  const auto strip = TRY(co_await acquire_lock(tx, id, workspace_id, {json::to_string(lock)}, summary));
  const auto size = co_await append_to_file(strip, kind, datoms);
  if (!size) {
    co_await release_lock(tx, to_word(kind), id, workspace_id);
    co_return std::unexpected(size.error());
  }
  tx.defer(release_sql, id, workspace_id, *size);
  co_return ok;
}

// Only a missing file is marked `Missing::File`; one that cannot be opened counts as a plain read
// error.
ServiceError read_failure(const StripError& error) {
  return {ServiceError::Kind::InvalidData, fmt::format("Failed to read strip: {}", error),
          error.kind == StripError::NoFile ? Missing::File : Missing::Nothing};
}

// Gives the number of datoms removed. A strip without a row or a file has none to remove.
Task<Result<std::size_t>> purge_strip(pg::Transaction& tx, const StripRow& strip, Uuid workspace_id,
                                      std::string_view entity_id) {
  // Resolved before the lock is taken, so a bad path leaves the row as it was.
  const auto file = StripService::resolve_strip_path(strip.base_path, strip.path);
  if (!file) {
    log::warn("Skipping strip {} — path resolution failed: {}", strip.id, file.error());
    co_return fail(format_as(file.error()));
  }

  // Goes through `tx.attempt` because a failure here costs only this strip:
  // `StripService::purge_entity` carries on with the next one in the same transaction.
  const auto locked = co_await tx.attempt(
      [&] { return acquire_lock(tx, strip.id, workspace_id, {json::to_string(PurgeLock{entity_id})}); });
  if (!locked) {
    log::warn("Skipping strip {} — could not acquire lock: {}", strip.id, locked.error());
    // The row went away after the strips were listed, so nothing is left to erase.
    if (locked.error().is_row_missing()) co_return 0;
    co_return fail(format_as(locked.error()));
  }

  const auto purged = co_await strip_format::purge_entity(*file, entity_id);
  std::optional<std::int64_t> new_size;
  // With no datom removed the file was not touched, so the size stays unset and the stored one is
  // kept.
  if (purged && purged->datoms > 0) new_size = static_cast<std::int64_t>(purged->new_size);
  co_await release_lock(tx, "strip", strip.id, workspace_id, new_size);
  if (purged) co_return purged->datoms;

  if (purged.error().kind == StripError::Other)
    log::error("Failed to purge entity from strip {}: {}", strip.id, purged.error());
  else
    log::warn("Strip file not found for {}, skipping", strip.id);
  // Counts as nothing to purge; the other kinds may leave the entity in the file, so they are
  // errors that end up in `skipped`.
  if (purged.error().kind == StripError::NoFile) co_return 0;
  co_return fail(purged.error().message);
}

}  // namespace

Task<ServiceResult<StripWithSource>> StripService::get_strip_with_source(pg::Executor& db, std::string_view id,
                                                                         Uuid workspace_id, StripKind kind) {
  // The kind is part of the condition, so an id of the other kind is treated like an unknown one.
  co_return co_await db.fetch_one<StripWithSource>(
      R"(SELECT r.id, r.kind, r.workspace_id, r.strip_source_id, r.name, r.parent_id, r.path, r.status, r.created_at,
                r.updated_at, r.created_by, r.search_strings, r.summary, r.lock, r.case_number, r.archived_at,
                rs.base_path AS source_base_path, rs.storage_type AS source_storage_type, r.size_bytes
         FROM strips r JOIN strip_source rs ON r.strip_source_id = rs.id
         WHERE r.id = $1 AND r.workspace_id = $2 AND r.kind = $3)",
      id, workspace_id, kind);
}

Task<ServiceResult<StripWithSource>> StripService::get_fill_with_source(pg::Executor& db, std::string_view id,
                                                                        Uuid workspace_id) {
  return get_strip_with_source(db, id, workspace_id, StripKind::Fill);
}

// Works on the text of the paths alone. "/data" and "a/b.log" give "/data/a/b.log"; "a/../b" is
// refused, while "a..b" passes, since only a whole component ".." counts.
ServiceResult<StripService::Path> StripService::resolve_strip_path(std::string_view base_path,
                                                                   std::string_view strip_path) {
  const Path relative(strip_path);
  // Joining a rooted path with `/` would drop the base: "/data" and "/etc" would give "/etc".
  if (relative.has_root_path()) return invalid_data("Strip path escapes base directory");
  if (std::ranges::any_of(relative, [](const Path& component) { return component.native() == ".."; }))
    return invalid_data("Strip path contains illegal traversal component");
  return base_path / relative;
}

Task<ServiceResult<StripService::Path>> StripService::locate_strip_file(pg::Executor& db, std::string_view id,
                                                                        Uuid workspace_id, StripKind kind) {
  const auto strip = TRY(co_await db.fetch_one<StripRow>(
      R"(SELECT r.id, r.kind, r.path, rs.base_path FROM strips r JOIN strip_source rs ON r.strip_source_id = rs.id
         WHERE r.id = $1 AND r.workspace_id = $2 AND r.kind = $3)",
      id, workspace_id, kind));
  co_return resolve_strip_path(strip.base_path, strip.path);
}

Task<pg::Result<Uuid>> StripService::get_or_create_source_for_workspace(pg::Executor& db, Uuid workspace_id,
                                                                        std::string_view storage_path) {
  // With several active sources the oldest is taken, so repeated calls agree on one.
  const auto oldest = TRY(co_await db.fetch_optional<Uuid>(
      "SELECT id FROM strip_source WHERE workspace_id = $1 AND is_active = true ORDER BY created_at LIMIT 1",
      workspace_id));
  if (oldest) co_return *oldest;

  log::info("Auto-provisioning strip source for workspace {}", workspace_id);
  co_return co_await db.fetch_one<Uuid>(
      R"(INSERT INTO strip_source (workspace_id, name, base_path, storage_type, config, is_active)
         VALUES ($1, 'default', $2, 'filesystem', '{"auto_create_dirs": true}', true) RETURNING id)",
      workspace_id, storage_path);
}

Task<ServiceResult<StripService::Datoms>> StripService::read_strip_datoms(pg::Executor& db, std::string_view id,
                                                                          Uuid workspace_id, StripKind kind) {
  auto file = TRY(co_await locate_strip_file(db, id, workspace_id, kind));
  co_return map_error(co_await strip_format::read_strip(std::move(file)), read_failure);
}

Task<ServiceResult<StripService::Datoms>> StripService::read_strip_file(std::string_view base_path,
                                                                        std::string_view strip_path) {
  // The lambda copies the views, not their text, so the strings must stay alive until the task is
  // done.
  return async::blocking([=] { return read_strip_file_blocking(base_path, strip_path); });
}

ServiceResult<StripService::Datoms> StripService::read_strip_file_blocking(std::string_view base_path,
                                                                           std::string_view strip_path) {
  const auto file = TRY_SYNC(resolve_strip_path(base_path, strip_path));
  return map_error(strip_format::read_strip_blocking(file), read_failure);
}

ServiceResult<strip_format::Continuation> StripService::read_strip_file_since_blocking(
    std::string_view base_path, std::string_view strip_path, const strip_format::ReadMark& since) {
  const auto file = TRY_SYNC(resolve_strip_path(base_path, strip_path));
  return map_error(strip_format::read_strip_since_blocking(file, since), read_failure);
}

Task<ServiceResult<json::Raw>> StripService::read_strip_file_as_json(std::string_view base_path,
                                                                     std::string_view strip_path) {
  auto file = TRY(resolve_strip_path(base_path, strip_path));
  co_return map_error(co_await strip_format::read_strip_as_json(std::move(file)), read_failure);
}

Task<ServiceResult<>> StripService::write_plan_datoms(pg::Transaction& tx, std::string_view id, Uuid workspace_id,
                                                      std::span<const Datom> datoms, const StripLock& lock) {
  return write_strip_datoms(tx, id, workspace_id, StripKind::Plan, datoms, lock);
}

// A null `summary` leaves the stored one as it is; otherwise it is written along with the lock,
// before the file grows.
Task<ServiceResult<>> StripService::write_fill_datoms(pg::Transaction& tx, std::string_view id, Uuid workspace_id,
                                                      std::span<const Datom> datoms, const StripLock& lock,
                                                      const FillSummary* summary) {
  return write_strip_datoms(tx, id, workspace_id, StripKind::Fill, datoms, lock, summary);
}

// A file that is not there counts as removed, so a purge that stopped halfway can be repeated. The
// path is taken by value because the work in `async::blocking` refers to it.
Task<ServiceResult<>> StripService::remove_strip_file(Path file) {
  const auto removed = co_await async::blocking([&] { return file::remove(file); });
  if (removed)
    log::info("Deleted strip file: {}", file.native());
  else if (removed.error().is_not_found())
    log::warn("Strip file not found (already deleted?): {}", file.native());
  else
    co_return invalid_data(fmt::format("Failed to delete strip file {}: {}", file.native(), removed.error()));
  co_return ok;
}

Task<ServiceResult<>> StripService::delete_strip_file(pg::Executor& db, std::string_view id, Uuid workspace_id,
                                                      StripKind kind) {
  // Needs the row for the path, so it has to run before the row is deleted.
  auto file = TRY(co_await locate_strip_file(db, id, workspace_id, kind));
  co_return co_await remove_strip_file(std::move(file));
}

// Goes through the strips one at a time and does not stop at one that fails. If three strips give
// 2 datoms, none and an error, `purged_datoms` is 2, `rewritten` holds the first id and `skipped`
// the third with its reason. Committing, and clearing what was derived from the files, are left to
// the caller.
Task<ServiceResult<EntityPurge>> StripService::purge_entity(pg::Transaction& tx, Uuid workspace_id,
                                                            std::string_view entity_id) {
  // In one order, so that two purges cannot deadlock.
  const auto strips = TRY(co_await tx.fetch_all<StripRow>(
      R"(SELECT r.id, r.kind, r.path, rs.base_path FROM strips r JOIN strip_source rs ON r.strip_source_id = rs.id
         WHERE r.workspace_id = $1 AND r.deleted_at IS NULL ORDER BY r.id)",
      workspace_id));

  EntityPurge purge;
  for (const auto& strip : strips) {
    const auto removed = co_await purge_strip(tx, strip, workspace_id, entity_id);
    if (!removed) {
      purge.skipped.push_back(fmt::format("{}: {}", strip.id, removed.error()));
    } else if (*removed > 0) {
      purge.purged_datoms += *removed;
      purge.rewritten.push_back(strip.id);
    }
  }
  log::info("Entity purge complete: workspace={}, entity_id={}, purged_datoms={}", workspace_id, entity_id,
            purge.purged_datoms);
  co_return purge;
}

}  // namespace velunda::services
