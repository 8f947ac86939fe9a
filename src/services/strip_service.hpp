#pragma once

#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/datom.hpp"
#include "domain/strip.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"
#include "services/service_error.hpp"
#include "services/strip_format.hpp"

namespace velunda::services {

// What a fill's row holds about its content.
struct FillSummary {
  std::optional<json::Raw> summary;
  std::optional<std::vector<std::string>> search_strings;
};

struct EntityPurge {
  std::size_t purged_datoms = 0;
  std::vector<std::string> rewritten;  // the ids of the plans and fills that lost datoms
  std::vector<std::string> skipped;    // "{id}: {cause}" for each strip that may still hold the entity
};

// Strips, each found by its id, its workspace and its kind; soft-deleted and archived ones like any other. Every
// statement runs on the caller's connection, and nothing here commits.
//
// A failure answers `is_row_missing()` if there is no such strip, and `is_file_missing()` if it has no file, as a fill
// has none before its first save. The caller's transaction is usable after both.
struct StripService {
  using Datoms = std::vector<domain::Datom>;
  using Path = std::filesystem::path;

  StripService() = delete;

  // Finding

  static Task<ServiceResult<domain::StripWithSource>> get_strip_with_source(pg::Executor& db, std::string_view id,
                                                                            Uuid workspace_id, domain::StripKind kind);
  static Task<ServiceResult<domain::StripWithSource>> get_fill_with_source(pg::Executor& db, std::string_view id,
                                                                           Uuid workspace_id);

  // Refuses a strip path that is absolute or has a ".." in it. Looks only at the text.
  static ServiceResult<Path> resolve_strip_path(std::string_view base_path, std::string_view strip_path);
  // The resolved path of a strip's file, which need not exist.
  static Task<ServiceResult<Path>> locate_strip_file(pg::Executor& db, std::string_view id, Uuid workspace_id,
                                                     domain::StripKind kind);

  // The workspace's oldest active source, or else a new one named "default" at `storage_path`.
  static Task<pg::Result<Uuid>> get_or_create_source_for_workspace(pg::Executor& db, Uuid workspace_id,
                                                                   std::string_view storage_path);

  // Reading: every datom in file order. It takes no lock.

  static Task<ServiceResult<Datoms>> read_strip_datoms(pg::Executor& db, std::string_view id, Uuid workspace_id,
                                                       domain::StripKind kind);
  // For a caller that has the row already, and may have given its connection back.
  static Task<ServiceResult<Datoms>> read_strip_file(std::string_view base_path, std::string_view strip_path);
  // The same inside `async::blocking`, where several files and the work on them then share one hop.
  static ServiceResult<Datoms> read_strip_file_blocking(std::string_view base_path, std::string_view strip_path);
  // For work repeated on a file that grows; see `strip_format::read_strip_since_blocking`.
  static ServiceResult<strip_format::Continuation> read_strip_file_since_blocking(std::string_view base_path,
                                                                                  std::string_view strip_path,
                                                                                  const strip_format::ReadMark& since);
  // For an answer that only passes the datoms on: the JSON array, made off the loops and without the list.
  static Task<ServiceResult<json::Raw>> read_strip_file_as_json(std::string_view base_path,
                                                                std::string_view strip_path);

  // Appending. Waits for other writers of the strip and keeps them out until `tx` ends. On success the lines survive a
  // crash, and a rollback too. Costs one round trip: the row's new size and the lock's release travel with the next
  // statement or the commit. A committed lock record, or an id without a row, is `LockContention`.

  static Task<ServiceResult<>> write_plan_datoms(pg::Transaction& tx, std::string_view id, Uuid workspace_id,
                                                 std::span<const domain::Datom> datoms, const domain::StripLock& lock);
  // A `summary` replaces the row's in the statement that takes the lock: each new version of a row is costly to index.
  static Task<ServiceResult<>> write_fill_datoms(pg::Transaction& tx, std::string_view id, Uuid workspace_id,
                                                 std::span<const domain::Datom> datoms, const domain::StripLock& lock,
                                                 const FillSummary* summary = nullptr);

  // Removing. A file that is gone already counts as removed.

  // To keep the file when the database refuses: `locate_strip_file`, delete the row, and then this.
  static Task<ServiceResult<>> remove_strip_file(Path file);
  // Locates and removes; the row is left to the caller.
  static Task<ServiceResult<>> delete_strip_file(pg::Executor& db, std::string_view id, Uuid workspace_id,
                                                 domain::StripKind kind);

  // Erases the datoms that are about the entity or refer to it from every strip that is not soft-deleted, and goes on
  // past a strip that fails. No rollback undoes a rewrite and no second purge reports it again, so run this, what
  // follows from `rewritten` and the commit as one `async::shielded` task.
  static Task<ServiceResult<EntityPurge>> purge_entity(pg::Transaction& tx, Uuid workspace_id,
                                                       std::string_view entity_id);
};

}  // namespace velunda::services
