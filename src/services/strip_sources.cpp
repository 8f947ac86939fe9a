/*
 * Keeps the storage sources of a workspace as rows of `strip_source` and judges base paths by
 * their text. Lookups and changes match on the workspace as well as the id, so an id from another
 * workspace finds no row. Absent settings reach SQL as nulls, and COALESCE turns them into
 * defaults on insert and into the present values on update.
 */
#include "services/strip_sources.hpp"

#include <algorithm>

#include "platform/pg/json.hpp"
#include "platform/pg/pg.hpp"
#include "platform/text/text.hpp"

namespace velunda::services::strip_sources {
namespace {

// Dropping empty and "." parts makes "/data//a/./b/" and "/data/a/b" the same list. The result
// holds views, so the path's text must outlive it.
std::vector<std::string_view> components_of(std::string_view path) {
  auto components = text::split(path, '/');
  std::erase_if(components, [](std::string_view component) { return component.empty() || component == "."; });
  return components;
}

}  // namespace

bool lies_inside(std::string_view base_path, std::string_view root) {
  const auto inner = components_of(base_path);
  const auto outer = components_of(root);
  // Whole components are compared, so "/data/ab" is not inside "/data/a": "ab" and "a" differ
  // before `outer` is used up. The root "/" has no components, so it takes in any absolute path
  // without a "..".
  return base_path.starts_with('/') == root.starts_with('/') && std::ranges::count(inner, "..") == 0 &&
         std::ranges::mismatch(outer, inner).in1 == outer.end();
}

Task<ServiceResult<StripSource>> create_source(pg::Executor& db, Uuid workspace_id, const Settings& settings) {
  // An explicit null would bypass a column's own default, so the defaults are spelled out here.
  co_return co_await db.fetch_one<StripSource>(
      R"(INSERT INTO strip_source (workspace_id, name, base_path, storage_type, config)
         VALUES ($1, $2, $3, COALESCE($4, 'filesystem'), COALESCE($5, '{}')) RETURNING *)",
      workspace_id, settings.name, settings.base_path, settings.storage_type, settings.config);
}

Task<ServiceResult<std::vector<StripSource>>> list_sources(pg::Executor& db, Uuid workspace_id) {
  co_return co_await db.fetch_all<StripSource>(
      "SELECT * FROM strip_source WHERE workspace_id = $1 AND is_active = true ORDER BY created_at DESC", workspace_id);
}

Task<ServiceResult<std::optional<StripSource>>> get_source(pg::Executor& db, Uuid workspace_id, Uuid id) {
  co_return co_await db.fetch_optional<StripSource>(
      "SELECT * FROM strip_source WHERE id = $1 AND workspace_id = $2 AND is_active = true", id, workspace_id);
}

Task<ServiceResult<std::optional<StripSource>>> update_source(pg::Executor& db, Uuid workspace_id, Uuid id,
                                                              const Settings& settings) {
  // There is no test of `is_active`, so a deactivated source can still be changed.
  co_return co_await db.fetch_optional<StripSource>(
      R"(UPDATE strip_source SET name = COALESCE($3, name), base_path = COALESCE($4, base_path),
                storage_type = COALESCE($5, storage_type), config = COALESCE($6, config), updated_at = NOW()
         WHERE id = $1 AND workspace_id = $2 RETURNING *)",
      id, workspace_id, settings.name, settings.base_path, settings.storage_type, settings.config);
}

Task<ServiceResult<std::optional<StripSource>>> deactivate_source(pg::Executor& db, Uuid workspace_id, Uuid id) {
  co_return co_await db.fetch_optional<StripSource>(
      "UPDATE strip_source SET is_active = false, updated_at = NOW() WHERE id = $1 AND workspace_id = $2 RETURNING *",
      id, workspace_id);
}

}  // namespace velunda::services::strip_sources
