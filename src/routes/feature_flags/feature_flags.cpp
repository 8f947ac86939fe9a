/*
 * Lists, sets and deletes the flags of the user's workspace. Both writes finish through get_flags,
 * so their answer is the list as read after the change. That second read can fail by itself, so a
 * 500 may follow a write that succeeded.
 */
#include "routes/feature_flags/feature_flags.hpp"

#include "routes/prelude.hpp"
#include "services/feature_flags.hpp"

namespace velunda::routes::feature_flags {
namespace {

using services::FeatureFlagService;
using services::Flag;
using Flags = Json<std::vector<Flag>>;

Task<StatusResult<Flags>> get_flags(AppState& state, WorkspaceUser user) {
  auto flags = TRY(co_await FeatureFlagService::get_all_flags(state.pool, user.workspace_id) |
                   or_status(500, "Failed to list flags"));
  co_return Json{std::move(flags)};
}

Task<StatusResult<Flags>> upsert_flag(AppState& state, WorkspaceUser user, Json<UpsertFlagRequest> body) {
  // Flag is filled in the order key, enabled, name, description, which differs from the request's.
  // Name and description are both strings, so the compiler would not notice a swap.
  Flag flag{std::move(body->key), body->enabled, std::move(body->name), std::move(body->description)};
  TRY(co_await FeatureFlagService::set_flag(state.pool, user.workspace_id, std::move(flag)) |
      or_status(500, "Failed to set flag"));
  co_return co_await get_flags(state, user);
}

Task<StatusResult<Flags>> delete_flag(AppState& state, WorkspaceUser user, Path<std::string> key) {
  const bool deleted = TRY(co_await FeatureFlagService::delete_flag(state.pool, user.workspace_id, *key) |
                           or_status(500, "Failed to delete flag"));
  // Nothing was deleted, so the answer is 404 and no list; deleting the same key twice ends here
  // the second time.
  if (!deleted) co_return bare_status(404);
  co_return co_await get_flags(state, user);
}

}  // namespace

http::Router routes() {
  return http::Router().get("/api/flags", get_flags).put("/api/flags", upsert_flag).del("/api/flags/:key", delete_flag);
}

}  // namespace velunda::routes::feature_flags
