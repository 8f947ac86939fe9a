#pragma once

#include <optional>
#include <string>

#include "platform/pg/fwd.hpp"
#include "routes/oidc/provider.hpp"

namespace velunda::routes::oidc {

// The account that an identity signs in as, in the workspace whose provider vouched for it: an active member, now
// linked to the provider, or a new account that has taken a pending invitation. For anybody else it gives nothing and
// writes nothing. A failure names its step.
Task<Result<std::optional<Uuid>>> resolve_account(pg::Pool& admin_db, const Identity& identity, Uuid workspace_id,
                                                  const std::optional<std::string>& invitation_token);

}  // namespace velunda::routes::oidc
