#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "domain/permission_types.hpp"
#include "platform/pg/pg.hpp"

// The grants on one plan or fill. The caller has found the strip in its workspace, and after committing a change
// calls `PermissionService::invalidate_access_for_resource`.
namespace velunda::services {

namespace detail {
// Takes the strip as $1, the granter as $2, and then `columns`.
std::string upsert_grant_sql(domain::GrantTable table, std::span<const std::string_view> columns);
}  // namespace detail

// Replaces the subject's earlier grant in place, if it has one.
template <record::Record Grant>
Task<pg::Result<std::int64_t>> grant_permission(pg::Executor& db, domain::GrantTable table, std::string_view strip_id,
                                                const Grant& grant, Uuid granted_by) {
  std::vector<std::string_view> columns;
  pg::Params values;
  record::for_each_member<Grant>([&]<class Member>(Member) {
    columns.push_back(Member::identifier);
    values.add(Member::of(grant));
  });
  return db.execute(detail::upsert_grant_sql(table, columns), strip_id, granted_by, values);
}

// The newest first, expired ones included.
template <record::Record Permission>
Task<pg::Result<std::vector<Permission>>> list_permissions(pg::Executor& db, domain::GrantTable table,
                                                           std::string_view strip_id) {
  return db.fetch_all<Permission>(
      fmt::format("SELECT * FROM {} WHERE {} = $1 ORDER BY granted_at DESC", table.name, table.key_column), strip_id);
}

// An id that names no grant on this strip deletes nothing.
Task<pg::Result<std::int64_t>> revoke_permission(pg::Executor& db, domain::GrantTable table, std::string_view strip_id,
                                                 Uuid permission_id);

}  // namespace velunda::services
