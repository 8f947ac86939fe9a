/*
 * Lists the memberships of a workspace a page at a time, invitations included. The rows are
 * counted first, because the offset is worked out from the total; then the sorted page is fetched
 * and returned with that total.
 */
#include <fmt/format.h>

#include "platform/pg/pg.hpp"
#include "services/user_service/user_service.hpp"

namespace velunda::services {
namespace {

// A sort expression cannot be a bound parameter, so it becomes part of the query's text. This
// table pairs the names a caller may send with SQL written for the aliases `a` and `m` of
// `page_query`.
constexpr auto sort_columns = std::to_array<domain::SortColumn>({{"email", "COALESCE(a.email, m.invited_email)"},
                                                                 {"name", "a.name"},
                                                                 {"role", "m.role"},
                                                                 {"status", "m.status"},
                                                                 {"invitedAt", "m.invited_at"}});

// The id settles ties, so that successive pages show every member once.
std::string page_query(const domain::SortParams& sort) {
  // The LEFT JOIN keeps invitations, which have no account yet. Only the exact text "asc" sorts
  // upwards; anything else, even "ASC", gives DESC.
  return fmt::format(R"(
      SELECT m.id, COALESCE(a.email, m.invited_email) AS email, a.name, COALESCE(m.role, 'operator') AS role, m.status,
             m.invited_at, m.joined_at, m.last_active, m.account_id
      FROM membership m LEFT JOIN account a ON a.id = m.account_id
      WHERE m.workspace_id = $1
      ORDER BY {} {}, m.id LIMIT $2 OFFSET $3)",
                     domain::QueryBuilder::resolve_sort_column(sort.sort_by, sort_columns, "m.invited_at"),
                     sort.sort_order == "asc" ? "ASC" : "DESC");
}

}  // namespace

Task<pg::Result<domain::PaginatedResponse<WorkspaceUser>>> UserService::list_workspace_users(pg::Pool& pool,
                                                                                             Uuid workspace_id,
                                                                                             domain::Page page,
                                                                                             domain::SortParams sort) {
  const auto total = TRY(
      co_await pool.fetch_one<std::int64_t>("SELECT COUNT(*) FROM membership WHERE workspace_id = $1", workspace_id));
  // Only the offset comes from `within(total)`; the limit is the one asked for.
  auto users = TRY(
      co_await pool.fetch_all<WorkspaceUser>(page_query(sort), workspace_id, page.limit, page.within(total).offset));
  co_return page.of(std::move(users), total);
}

}  // namespace velunda::services
