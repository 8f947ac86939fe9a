/*
 * Reads and writes single columns of a workspace's settings row. The public functions only choose
 * a column and its type, and two templates build the SQL. A placeholder cannot stand for a column
 * name, so the name is formatted into the text and must remain a constant from this code; values
 * travel as parameters.
 */
#include "services/workspace_settings.hpp"

#include "platform/pg/pg.hpp"

namespace velunda::services::workspace_settings {
namespace {

// The NULL filter makes a missing row and an unset column look alike, and T never has to represent
// NULL.
template <class T>
Task<pg::Result<std::optional<T>>> read(pg::Executor& db, Uuid workspace_id, std::string_view column) {
  return db.fetch_optional<T>(
      fmt::format("SELECT {0} FROM workspace_settings WHERE workspace_id = $1 AND {0} IS NOT NULL", column),
      workspace_id);
}

// The first setting creates the row, later ones change their own column. An empty `value` is
// written as NULL, which `read` then filters out.
template <class T>
Task<pg::Result<>> store(pg::Executor& db, Uuid workspace_id, std::string_view column, std::optional<T> value) {
  TRY(co_await db.execute(fmt::format(R"(INSERT INTO workspace_settings (workspace_id, {0}) VALUES ($1, $2)
                                         ON CONFLICT (workspace_id) DO UPDATE SET {0} = $2, updated_at = NOW())",
                                      column),
                          workspace_id, value));
  co_return ok;
}

}  // namespace

Task<pg::Result<std::optional<std::int32_t>>> fill_retention_days(pg::Executor& db, Uuid workspace_id) {
  return read<std::int32_t>(db, workspace_id, "fill_retention_days");
}

Task<pg::Result<>> set_fill_retention_days(pg::Executor& db, Uuid workspace_id, std::optional<std::int32_t> days) {
  return store(db, workspace_id, "fill_retention_days", days);
}

Task<pg::Result<std::optional<std::string>>> default_language(pg::Executor& db, Uuid workspace_id) {
  return read<std::string>(db, workspace_id, "default_language");
}

Task<pg::Result<>> set_default_language(pg::Executor& db, Uuid workspace_id, std::optional<std::string> language) {
  return store(db, workspace_id, "default_language", std::move(language));
}

Task<pg::Result<std::optional<std::string>>> share_link_domain(pg::Executor& db, Uuid workspace_id) {
  return read<std::string>(db, workspace_id, "share_link_domain");
}

}  // namespace velunda::services::workspace_settings
