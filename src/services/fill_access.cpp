#include "services/fill_access.hpp"

#include "platform/pg/pg.hpp"

namespace velunda::services {

VELUNDA_RECORD(FoundFill, SnakeCase, plan_id, is_locked);

Task<AppResult<std::optional<FoundFill>>> find_permitted_fill(pg::Transaction& tx, domain::Actor actor,
                                                              std::string_view fill_id, FillAction action,
                                                              FillLookup lookup) {
  const auto sql = fmt::format(
      R"(SELECT parent_id AS plan_id, status IS NOT DISTINCT FROM 'locked' AS is_locked FROM strips
         WHERE id = $1 AND workspace_id = $2 AND kind = 'fill'{}{})",
      lookup.skip_deleted ? " AND deleted_at IS NULL" : "", lookup.for_update ? " FOR NO KEY UPDATE" : "");
  auto found = co_await tx.fetch_optional<FoundFill>(sql, fill_id, actor.workspace_id);
  if (!found && !lookup.failure.empty()) co_return std::move(found) | or_internal(lookup.failure);

  auto fill = TRY(std::move(found));
  if (fill) TRY(co_await PermissionService::require(tx, actor, fill_id, action));
  co_return fill;
}

}  // namespace velunda::services
