/*
 * Deletes strips for good, rows and files together, and erases single entities from the strips
 * that stay. The purges of a plan and of a fill first gather ids, paths and attachment keys in a
 * `Doomed`, then delete the rows, remove the files, commit, and last remove the attachments'
 * contents. An error before the commit returns without it, so the row deletions do not take
 * effect. The purge of an entity rewrites files through `StripService`, clears what was derived
 * from them and commits even if some strips were skipped.
 */
#include "services/strip_purge.hpp"

#include <fmt/format.h>

#include "platform/pg/pg.hpp"
#include "services/attachment_cleanup.hpp"
#include "services/strip_service.hpp"

namespace velunda::services {
namespace {

using domain::StripKind;

struct StripFile {
  StripService::Path path;
  std::string if_failed;
};

// All that has to be known before the rows go, since only they know it.
struct Doomed {
  // Also what the attachments are looked up by, so it is filled before `list_attachments` runs.
  std::vector<std::string> fill_ids;
  std::vector<StripFile> files;
  std::vector<std::string> attachment_keys;
};

// Resolves each path before a row is deleted, so one bad path stops the purge with nothing
// changed. The plan's own file comes last, after those of its fills.
Task<AppResult<Doomed>> list_plan_with_fills(pg::Transaction& tx, Uuid workspace_id, std::string_view id) {
  const auto fills =
      TRY(co_await tx.fetch_all<std::tuple<std::string, std::string, std::string>>(
              R"(SELECT f.id, rs.base_path, f.path FROM strips f JOIN strip_source rs ON rs.id = f.strip_source_id
                 WHERE f.parent_id = $1 AND f.kind = 'fill' AND f.workspace_id = $2)",
              id, workspace_id) |
          or_internal("Failed to list fills"));
  Doomed doomed;
  for (const auto& [fill_id, base_path, path] : fills) {
    auto if_failed = "Failed to delete fill strip file " + fill_id;
    auto file = TRY(StripService::resolve_strip_path(base_path, path) | or_internal(if_failed));
    doomed.fill_ids.push_back(fill_id);
    doomed.files.push_back({std::move(file), std::move(if_failed)});
  }

  const std::string if_failed = "Failed to delete plan strip file";
  auto file =
      TRY(co_await StripService::locate_strip_file(tx, id, workspace_id, StripKind::Plan) | or_internal(if_failed));
  doomed.files.push_back({std::move(file), if_failed});
  co_return doomed;
}

Task<AppResult<>> list_attachments(pg::Transaction& tx, Uuid workspace_id, Doomed& doomed) {
  doomed.attachment_keys = TRY(co_await attachment_keys_of_fills(tx, workspace_id, doomed.fill_ids) |
                               or_internal("Failed to list attachments"));
  co_return ok;
}

// The first failure returns before the commit. A repeat gets past files that are gone already, as
// `remove_strip_file` counts a missing file as removed.
Task<AppResult<>> remove_files_and_commit(pg::Transaction& tx, std::span<const StripFile> files) {
  for (const auto& file : files) TRY(co_await StripService::remove_strip_file(file.path) | or_internal(file.if_failed));
  co_return co_await tx.commit() | or_internal("Failed to commit transaction");
}

Task<AppResult<>> remove_contents(pg::Transaction& tx, const S3Service& attachments, const Doomed& doomed) {
  // A time-out between the first file and the commit would leave live rows without their content.
  TRY(co_await async::shielded(remove_files_and_commit(tx, doomed.files)));
  // Comes after the commit and has no say in the result: by then the rows are gone for good.
  co_await remove_attachment_contents(attachments, doomed.attachment_keys);
  co_return ok;
}

Task<AppResult<std::size_t>> erase_and_commit(pg::Transaction& tx, Uuid workspace_id, std::string_view entity_id) {
  const auto failed = or_internal("Entity purge failed");
  const auto purge = TRY(co_await StripService::purge_entity(tx, workspace_id, entity_id) | failed);
  // Listings and searches would go on serving the erased values. A fill's next save derives them anew.
  TRY(co_await tx.execute(R"(UPDATE strips SET summary = NULL, search_strings = NULL
                             WHERE id = ANY($1) AND workspace_id = $2 AND kind = 'fill')",
                          purge.rewritten, workspace_id) |
      failed);
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));
  // Checked after the commit, so that the strips already rewritten keep their cleared summaries in
  // step with their files, though the caller gets an error.
  if (!purge.skipped.empty())
    co_return internal_error(fmt::format("Entity purge failed: skipped {}", fmt::join(purge.skipped, "; ")));
  co_return purge.purged_datoms;
}

}  // namespace

Task<AppResult<std::size_t>> purge_plan(pg::Transaction tx, const S3Service& attachments, Uuid workspace_id,
                                        std::string_view id) {
  auto doomed = TRY(co_await list_plan_with_fills(tx, workspace_id, id));
  TRY(co_await list_attachments(tx, workspace_id, doomed));

  TRY(co_await tx.execute("DELETE FROM strips WHERE parent_id = $1 AND kind = 'fill' AND workspace_id = $2", id,
                          workspace_id) |
      or_internal("Failed to delete fills"));
  TRY(co_await tx.execute("DELETE FROM strips WHERE id = $1 AND kind = 'plan' AND workspace_id = $2", id,
                          workspace_id) |
      or_internal("Failed to delete plan"));
  TRY(co_await remove_contents(tx, attachments, doomed));
  // Counted from the list made before the deletion, not from the rows deleted.
  co_return doomed.fill_ids.size();
}

Task<AppResult<>> purge_fill(pg::Transaction tx, const S3Service& attachments, Uuid workspace_id, std::string_view id) {
  Doomed doomed{.fill_ids = {std::string(id)}};
  TRY(co_await list_attachments(tx, workspace_id, doomed));

  const std::string if_failed = "Failed to delete strip file";
  auto located = co_await StripService::locate_strip_file(tx, id, workspace_id, StripKind::Fill);
  // Looked at before `TRY`, so that a missing row becomes "Fill not found" while other failures
  // keep the general message.
  if (!located && located.error().is_row_missing()) co_return not_found("Fill not found");
  auto file = TRY(std::move(located) | or_internal(if_failed));
  doomed.files.push_back({std::move(file), if_failed});

  TRY(co_await tx.execute("DELETE FROM strips WHERE id = $1 AND kind = 'fill' AND workspace_id = $2", id,
                          workspace_id) |
      or_internal("Database error purging fill"));
  co_return co_await remove_contents(tx, attachments, doomed);
}

Task<AppResult<std::size_t>> purge_entity(pg::Transaction tx, Uuid workspace_id, std::string_view entity_id) {
  // Shielded as a whole, since files are rewritten strip by strip before the commit.
  co_return co_await async::shielded(erase_and_commit(tx, workspace_id, entity_id));
}

}  // namespace velunda::services
