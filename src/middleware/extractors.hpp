#pragma once

#include "platform/http/exchange.hpp"
#include "platform/uuid.hpp"

namespace velunda::middleware {

// The account of the request's session, in the session's current workspace.
struct WorkspaceUser {
  Uuid account_id;
  Uuid workspace_id;
};

}  // namespace velunda::middleware

template <>
struct velunda::http::Extractor<velunda::middleware::WorkspaceUser> {
  static Admitted<middleware::WorkspaceUser> from(Exchange& exchange);
};
