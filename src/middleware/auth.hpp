#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domain/rbac/policy.hpp"
#include "domain/session.hpp"
#include "platform/http/exchange.hpp"
#include "utils/status.hpp"

namespace velunda::middleware {

// Why a request cannot act in a workspace. As an answer it is plain text.
struct WorkspaceRefusal {
  int status;
  std::string message;
};

inline const std::string& format_as(const WorkspaceRefusal& refusal) { return refusal.message; }

inline http::Response into_response(const WorkspaceRefusal& refusal) {
  return http::plain_text(refusal.status, refusal.message);
}

// The account of the request's session.
struct AuthenticatedUser {
  Uuid account_id;
  std::vector<domain::WorkspaceAccess> accessible_workspaces;
  std::vector<Uuid> logged_in_workspaces;

  bool can_access(Uuid workspace_id) const;
  bool is_logged_in(Uuid workspace_id) const;

  // The requested workspace if the session may enter it; without one, the session's current workspace.
  Result<Uuid, WorkspaceRefusal> require_workspace(std::optional<Uuid> requested = std::nullopt) const;

  // Roles are asked of the policy engine, not read from the session.

  // A bare 403 without the role, or in a workspace that the session may not enter.
  StatusResult<> require_admin(Uuid workspace_id) const;
  StatusResult<> require_admin_or_operator(Uuid workspace_id) const;

  // False in a workspace that the session is not logged in to.
  bool is_admin(Uuid workspace_id) const;
  bool check_permission(Uuid workspace_id, domain::RbacResource resource, domain::RbacAction action) const;
};

// The account of the session cookie, or the bare 401 or 500 that refuses the request.
Task<http::Admitted<AuthenticatedUser>> authenticate(pg::Pool& admin_db, const http::Cookies& cookies);

// The guard of the protected routes.
Task<http::Admitted<>> require_auth(http::Exchange& exchange);

}  // namespace velunda::middleware

template <>
struct velunda::http::Extractor<velunda::middleware::AuthenticatedUser> {
  static Admitted<std::reference_wrapper<const middleware::AuthenticatedUser>> from(Exchange& exchange);
};
