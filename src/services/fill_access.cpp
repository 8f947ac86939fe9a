/*
 * Looks up a fill together with its storage location, and then checks the actor's right to it
 * within the same transaction.
 */
#include "services/fill_access.hpp"

#include "platform/pg/pg.hpp"

namespace velunda::services {

VELUNDA_RECORD(FoundFill, SnakeCase, plan_id, status, base_path, path);

Task<AppResult<std::optional<FoundFill>>> find_permitted_fill(pg::Transaction& tx, domain::Actor actor,
                                                              std::string_view fill_id, FillAction action,
                                                              FillLookup lookup) {
  // Only fixed pieces of SQL are put into the text; the values are bound. "OF f" locks the fill's
  // row and not that of its source, so fills that share a source do not wait for each other.
  const auto sql = fmt::format(
      R"(SELECT f.parent_id AS plan_id, f.status, s.base_path, f.path
         FROM strips f JOIN strip_source s ON s.id = f.strip_source_id
         WHERE f.id = $1 AND f.workspace_id = $2 AND f.kind = 'fill'{}{})",
      lookup.skip_deleted ? " AND f.deleted_at IS NULL" : "", lookup.for_update ? " FOR NO KEY UPDATE OF f" : "");
  auto found = co_await tx.fetch_optional<FoundFill>(sql, fill_id, actor.workspace_id);
  if (!found && !lookup.failure.empty()) co_return std::move(found) | or_internal(lookup.failure);

  auto fill = TRY(std::move(found));
  if (fill) TRY(co_await PermissionService::require(tx, actor, fill_id, action));
  co_return fill;
}

}  // namespace velunda::services
