#pragma once

#include "domain/rbac/policy.hpp"
#include "error.hpp"
#include "platform/async/task.hpp"

namespace velunda {
struct AppState;
}

namespace velunda::services::chat {

class ChatSession;

// Appends to the plan's strip what the session has changed since it was loaded or last saved, and names the plan after
// its title. Only a plan that has never been saved gets a row; any other must be in the saver's workspace, and theirs
// to write.
Task<AppResult<>> save_session(AppState& state, domain::Actor saver, ChatSession& session);

}  // namespace velunda::services::chat
