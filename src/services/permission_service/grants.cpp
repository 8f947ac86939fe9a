/*
 * Builds the statements that write and delete grants; table and key column are formatted into the
 * text because SQL takes no identifiers as parameters.
 */
#include "services/permission_service/grants.hpp"

#include <ranges>

#include <fmt/format.h>

namespace velunda::services {

std::string detail::upsert_grant_sql(domain::GrantTable table, std::span<const std::string_view> columns) {
  using fmt::arg;
  // Two columns make the numbers run from 1 to 4, giving $1, $2, $3, $4, with the first dollar
  // sign in the text itself. The columns must include subject_type and subject_id, which the
  // conflict target uses.
  return fmt::format(R"(INSERT INTO {table} ({key}, granted_by, {columns}) VALUES (${numbers})
                        ON CONFLICT ({key}, subject_type, subject_id)
                        DO UPDATE SET (granted_at, granted_by, {columns}) = (NOW(), $2, EXCLUDED.{excluded}))",
                     arg("table", table.name), arg("key", table.key_column), arg("columns", fmt::join(columns, ", ")),
                     arg("numbers", fmt::join(std::views::iota(1UZ, columns.size() + 3), ", $")),
                     arg("excluded", fmt::join(columns, ", EXCLUDED.")));
}

Task<pg::Result<std::int64_t>> revoke_permission(pg::Executor& db, domain::GrantTable table, std::string_view strip_id,
                                                 Uuid permission_id) {
  return db.execute(fmt::format("DELETE FROM {} WHERE id = $1 AND {} = $2", table.name, table.key_column),
                    permission_id, strip_id);
}

}  // namespace velunda::services
