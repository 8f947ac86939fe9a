#pragma once

#include "domain/rbac/policy.hpp"
#include "error.hpp"
#include "platform/http/exchange.hpp"
#include "platform/uuid.hpp"

namespace velunda::middleware {

struct AuthenticatedUser;

// The account of the request's session, in the session's current workspace.
struct WorkspaceUser {
  Uuid account_id;
  Uuid workspace_id;

  // For the routes that answer a workspace that they cannot act in as a JSON 400, where the extractor says it in plain
  // text.
  static AppResult<WorkspaceUser> of(const AuthenticatedUser& user, std::optional<Uuid> requested = std::nullopt);

  // Fails with 403 {"error":"Admin role required"}.
  AppResult<> require_admin() const;

  operator domain::Actor() const { return {account_id, workspace_id}; }
};

}  // namespace velunda::middleware

template <>
struct velunda::http::Extractor<velunda::middleware::WorkspaceUser> {
  static Admitted<middleware::WorkspaceUser> from(Exchange& exchange);
};
