#include "middleware/extractors.hpp"

#include "middleware/auth.hpp"

namespace velunda::http {

Admitted<middleware::WorkspaceUser> Extractor<middleware::WorkspaceUser>::from(Exchange& exchange) {
  const middleware::AuthenticatedUser& user = TRY_SYNC(Extractor<middleware::AuthenticatedUser>::from(exchange));
  const auto workspace_id = user.require_workspace();
  if (!workspace_id) return refuse(middleware::into_response(workspace_id.error()));
  return middleware::WorkspaceUser{user.account_id, *workspace_id};
}

}  // namespace velunda::http
