#pragma once

#include "app_state.hpp"
#include "platform/http/message.hpp"

namespace velunda {

// Whether the environment asks for the documentation page. It is never served in production.
bool documentation_enabled();

// The router inside the layers that every request passes, set up as the environment says. `state` must outlive it.
Result<http::Service> build_service(AppState& state);

}  // namespace velunda
