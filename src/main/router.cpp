/*
 * Gathers the routes of all modules into one router, grouped by what a caller must show. One group
 * gets no guard here, one gets require_auth, and the external fills get require_api_key. A guard
 * belongs to the single route, so groups with different guards can be merged; the request layers
 * run it before the endpoint. Which group a module is merged into thus decides who reaches it.
 */
#include "main/router.hpp"

#include "middleware/api_key_auth.hpp"
#include "middleware/auth.hpp"
#include "routes/account/account.hpp"
#include "routes/admin/admin.hpp"
#include "routes/auth/auth.hpp"
#include "routes/build_info/build_info.hpp"
#include "routes/chat/chat.hpp"
#include "routes/external_fills/external_fills.hpp"
#include "routes/feature_flags/feature_flags.hpp"
#include "routes/fill_notes/fill_notes.hpp"
#include "routes/fill_sync/fill_sync.hpp"
#include "routes/fills/fills.hpp"
#include "routes/groups/groups.hpp"
#include "routes/health/health.hpp"
#include "routes/inbound_webhook/inbound_webhook.hpp"
#include "routes/invitation/invitation.hpp"
#include "routes/lists/lists.hpp"
#include "routes/oidc/oidc.hpp"
#include "routes/oidc_config/oidc_config.hpp"
#include "routes/permissions/permissions.hpp"
#include "routes/plan_save/plan_save.hpp"
#include "routes/plans/plans.hpp"
#include "routes/presence/presence.hpp"
#include "routes/rbac/rbac.hpp"
#include "routes/search/search.hpp"
#include "routes/strip/strip.hpp"
#include "routes/tags/tags.hpp"
#include "routes/uploads/uploads.hpp"
#include "routes/users/users.hpp"
#include "routes/webhook/webhook.hpp"
#include "routes/workspace_policy/workspace_policy.hpp"
#include "routes/workspace_storage/workspace_storage.hpp"

namespace velunda {
namespace {

// Nested routers get the given prefix in front of their paths, while merged ones bring their full
// paths along.
http::Router public_routes() {
  http::Router router;
  router.nest("/api/auth", routes::auth::router());
  router.nest("/api/auth/oidc", routes::oidc::router());
  router.nest("/api/invitations", routes::invitation::router());
  router.merge(routes::build_info::routes());
  router.merge(routes::health::routes());
  // The inbound webhook module is split: its receiver is reached without require_auth, while its
  // crud_routes sit in the protected group.
  router.merge(routes::inbound_webhook::receiver_routes());
  return router;
}

// Merge a module here to put it behind require_auth; no further step is needed.
http::Router protected_routes() {
  http::Router router;
  router.merge(routes::plans::routes());
  router.merge(routes::strip::strip_routes());
  router.merge(routes::rbac::routes());
  router.merge(routes::admin::routes());
  router.merge(routes::users::routes());
  router.merge(routes::search::routes());
  router.merge(routes::groups::routes());
  router.merge(routes::permissions::routes());
  router.merge(routes::workspace_policy::routes());
  router.merge(routes::workspace_storage::routes());
  router.merge(routes::lists::routes());
  router.merge(routes::webhook::routes());
  router.merge(routes::oidc_config::routes());
  router.merge(routes::fills::routes());
  router.merge(routes::plan_save::routes());
  router.merge(routes::chat::routes());
  router.merge(routes::account::routes());
  router.merge(routes::account::withdrawal_routes());
  router.merge(routes::account::plan_consent_routes());
  router.merge(routes::uploads::routes());
  router.merge(routes::feature_flags::routes());
  router.merge(routes::tags::routes());
  router.merge(routes::fill_notes::routes());
  router.merge(routes::inbound_webhook::crud_routes());
  // Applied once to the finished group, so a merge has to come before this line to be covered.
  return router.guard(middleware::require_auth);
}

}  // namespace

http::Router build_router() {
  http::Router router;
  router.merge(public_routes());
  router.merge(protected_routes());
  // Guarded before merging, so that the API key check stays with these routes and does not spread
  // to the rest of the router.
  router.merge(routes::external_fills::routes().guard(middleware::require_api_key));
  // No guard is added here for presence and fill_sync; what guard they have comes from their own
  // routes().
  router.merge(routes::presence::routes());
  router.merge(routes::fill_sync::routes());
  return router;
}

}  // namespace velunda
