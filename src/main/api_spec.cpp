/*
 * Assembles the API description by merging the fragment of one route module after another into
 * that of the plans module. The result serves the --export-openapi flag and, when documentation is
 * enabled, the page that build_service adds. The list is kept by hand and apart from build_router:
 * a module that is only routed works but stays undocumented, as chat, presence, fill_sync,
 * plan_save and oidc do now.
 */
#include "main/api_spec.hpp"

#include "routes/account/account.hpp"
#include "routes/admin/admin.hpp"
#include "routes/auth/auth.hpp"
#include "routes/build_info/build_info.hpp"
#include "routes/external_fills/external_fills.hpp"
#include "routes/feature_flags/feature_flags.hpp"
#include "routes/fill_notes/fill_notes.hpp"
#include "routes/fills/fills.hpp"
#include "routes/groups/groups.hpp"
#include "routes/health/health.hpp"
#include "routes/inbound_webhook/inbound_webhook.hpp"
#include "routes/invitation/invitation.hpp"
#include "routes/lists/lists.hpp"
#include "routes/oidc_config/oidc_config.hpp"
#include "routes/permissions/permissions.hpp"
#include "routes/plans/plans.hpp"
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

// The order decides the order of the tags, and a later schema replaces an earlier one of its name.
openapi::Document build_spec() {
  // The base that the others merge into, so the tags of plans come first.
  auto doc = routes::plans::ApiDoc::openapi();
  doc.merge(routes::admin::ApiDoc::openapi());
  doc.merge(routes::users::ApiDoc::openapi());
  doc.merge(routes::rbac::ApiDoc::openapi());
  doc.merge(routes::search::ApiDoc::openapi());
  doc.merge(routes::groups::ApiDoc::openapi());
  doc.merge(routes::strip::ApiDoc::openapi());
  doc.merge(routes::workspace_policy::ApiDoc::openapi());
  doc.merge(routes::auth::ApiDoc::openapi());
  doc.merge(routes::build_info::ApiDoc::openapi());
  doc.merge(routes::health::ApiDoc::openapi());
  doc.merge(routes::invitation::ApiDoc::openapi());
  // Since fills merges after plans, a schema name that both defined would end up with the fills
  // version. Moving a line can therefore change a schema as well as the order of tags.
  doc.merge(routes::fills::ApiDoc::openapi());
  doc.merge(routes::lists::ApiDoc::openapi());
  doc.merge(routes::webhook::ApiDoc::openapi());
  doc.merge(routes::permissions::ApiDoc::openapi());
  doc.merge(routes::external_fills::ApiDoc::openapi());
  doc.merge(routes::account::ApiDoc::openapi());
  doc.merge(routes::uploads::ApiDoc::openapi());
  doc.merge(routes::feature_flags::ApiDoc::openapi());
  doc.merge(routes::workspace_storage::ApiDoc::openapi());
  doc.merge(routes::tags::ApiDoc::openapi());
  doc.merge(routes::oidc_config::ApiDoc::openapi());
  doc.merge(routes::fill_notes::ApiDoc::openapi());
  // Merged last, so its schemas win over any earlier ones of the same name.
  doc.merge(routes::inbound_webhook::ApiDoc::openapi());
  // Title and version are not set here; callers pass api_info when they turn the document into
  // JSON.
  return doc;
}

}  // namespace velunda
