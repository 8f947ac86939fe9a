#pragma once

// What handlers are written with.

#include "app_state.hpp"
#include "error.hpp"
#include "middleware/auth.hpp"
#include "middleware/extractors.hpp"
#include "platform/http/router.hpp"
#include "platform/log/log.hpp"
#include "utils/rls.hpp"
#include "utils/status.hpp"

namespace velunda::routes {

using http::Json;
using http::Path;
using http::Query;
using http::Status;
using middleware::AuthenticatedUser;
using middleware::WorkspaceUser;

inline constexpr Status no_content{204};

// The most that the list, search and strip routes read of a request's body, in bytes.
inline constexpr std::size_t small_body_limit = std::size_t{2} * 1024 * 1024;

}  // namespace velunda::routes
