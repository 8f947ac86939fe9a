#include "middleware/auth.hpp"

#include <algorithm>

#include "app_state.hpp"
#include "utils/cookies.hpp"

namespace velunda::middleware {

bool AuthenticatedUser::can_access(Uuid workspace_id) const {
  return std::ranges::find(accessible_workspaces, workspace_id, &domain::WorkspaceAccess::ws_id) !=
         accessible_workspaces.end();
}

Result<Uuid, WorkspaceRefusal> AuthenticatedUser::require_workspace(std::optional<Uuid> requested) const {
  if (requested) {
    if (!can_access(*requested)) return std::unexpected(WorkspaceRefusal{403, "Access denied to workspace"});
    return *requested;
  }
  if (logged_in_workspaces.empty()) return std::unexpected(WorkspaceRefusal{400, "No workspace available for user"});
  return logged_in_workspaces.front();
}

Task<http::Admitted<AuthenticatedUser>> authenticate(pg::Pool& admin_db, const http::Cookies& cookies) {
  const auto token = cookies.get(session_cookie);
  if (!token) co_return http::refuse(http::bare(401));

  auto found = co_await domain::Session::find_by_token(admin_db, *token);
  if (!found) co_return http::refuse(http::bare(500));
  if (!*found) co_return http::refuse(http::bare(401));

  auto& session = **found;
  co_return AuthenticatedUser{session.account_id, std::move(session.accessible_workspaces),
                              std::move(session.logged_in_workspaces)};
}

Task<http::Admitted<>> require_auth(http::Exchange& exchange) {
  exchange.caller = TRY(co_await authenticate(state_of(exchange).admin_db, exchange.cookies));
  co_return ok;
}

}  // namespace velunda::middleware

namespace velunda::http {

Admitted<std::reference_wrapper<const middleware::AuthenticatedUser>> Extractor<middleware::AuthenticatedUser>::from(
    Exchange& exchange) {
  const auto* user = std::any_cast<middleware::AuthenticatedUser>(&exchange.caller);
  if (!user) return refuse(plain_text(401, "Not authenticated"));
  return *user;
}

}  // namespace velunda::http
