#pragma once

#include "platform/http/router.hpp"

namespace velunda {

// Every route of the API, each behind its guard.
http::Router build_router();

}  // namespace velunda
