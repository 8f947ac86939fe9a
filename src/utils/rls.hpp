#pragma once

#include "app_state.hpp"
#include "error.hpp"
#include "platform/pg/pg.hpp"
#include "platform/uuid.hpp"

namespace velunda {

// Opens a transaction on the application pool in which row-level security shows this workspace's rows only.
// That is the second wall, and it does not bind the owner's login: statements still name their workspace.
// The caller has checked that the request may act in the workspace.
Task<pg::Result<pg::Transaction>> begin_with_rls(pg::Pool& pool, Uuid workspace_id);

// The same for a handler: on `AppState::db`, failing with the internal error "Failed to begin transaction: ...".
Task<AppResult<pg::Transaction>> begin_in_workspace(AppState& state, Uuid workspace_id);

}  // namespace velunda
