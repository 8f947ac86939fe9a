/*
 * Lets a workspace create, list, read, change and deactivate its strip sources. Each handler opens
 * a transaction for the caller's workspace, makes one service call and answers with the result.
 * Handlers that write commit explicitly before they answer, and those that read go through
 * `tx.committing()` instead. Settings sent by a client pass through `checked_settings` before a
 * transaction is opened.
 */
#include "routes/strip/common.hpp"
#include "services/strip_sources.hpp"

namespace velunda::routes::strip {
namespace {

namespace sources = services::strip_sources;
using domain::StripSource;

// Shared by the handlers that take an id, so that they give the same 404.
const auto or_no_source = or_not_found("Strip source not found");

// Serves both the create and the update request, which have these four members in common. The
// request is taken by value so that its strings can be moved out.
template <class Request>
AppResult<sources::Settings> checked_settings(const AppState& state, Request sent) {
  sources::Settings settings{std::move(sent.name), std::move(sent.base_path), std::move(sent.storage_type),
                             std::move(sent.config)};
  // Only a path that was sent is checked; one left out is handed on unset. With a root of
  // /srv/strips, /srv/strips/a passes and /etc gets 400.
  if (settings.base_path && !sources::lies_inside(*settings.base_path, state.strip_storage_path))
    return bad_request("Base path must lie inside the strip storage root");
  return settings;
}

Task<AppResult<Json<StripSource>>> create_strip_source(AppState& state, WorkspaceUser user,
                                                       Json<CreateStripSourceRequest> body) {
  const auto settings = TRY(checked_settings(state, std::move(*body)));
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  auto source = TRY(co_await sources::create_source(tx, user.workspace_id, settings));
  // A failed commit returns here, so 201 is sent only for a source that is really stored.
  TRY(co_await tx.commit());
  co_return Json{std::move(source), 201};
}

Task<AppResult<Json<std::vector<StripSource>>>> list_strip_sources(AppState& state, WorkspaceUser user) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  auto active = TRY(co_await sources::list_sources(tx.committing(), user.workspace_id));
  co_return Json{std::move(active)};
}

Task<AppResult<Json<StripSource>>> get_strip_source(AppState& state, WorkspaceUser user, Path<Uuid> id) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // The workspace goes into the lookup beside the id, so the id alone does not select a source.
  auto source = TRY(co_await sources::get_source(tx.committing(), user.workspace_id, *id) | or_no_source);
  co_return Json{std::move(source)};
}

Task<AppResult<Json<StripSource>>> update_strip_source(AppState& state, WorkspaceUser user, Path<Uuid> id,
                                                       Json<UpdateStripSourceRequest> body) {
  const auto settings = TRY(checked_settings(state, std::move(*body)));
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // With an unknown id, `TRY` returns before the commit below, so nothing is committed.
  auto source = TRY(co_await sources::update_source(tx, user.workspace_id, *id, settings) | or_no_source);
  TRY(co_await tx.commit());
  co_return Json{std::move(source)};
}

// Needs no settings check, as the client sends nothing but the id.
Task<AppResult<Json<StripSource>>> deactivate_strip_source(AppState& state, WorkspaceUser user, Path<Uuid> id) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  auto source = TRY(co_await sources::deactivate_source(tx, user.workspace_id, *id) | or_no_source);
  TRY(co_await tx.commit());
  co_return Json{std::move(source)};
}

}  // namespace

http::Router source_routes() {
  return http::Router()
      .post("/api/strip/sources", create_strip_source)
      .get("/api/strip/sources", list_strip_sources)
      .get("/api/strip/sources/:id", get_strip_source)
      .put("/api/strip/sources/:id", update_strip_source)
      .patch("/api/strip/sources/:id/deactivate", deactivate_strip_source);
}

}  // namespace velunda::routes::strip
