#pragma once

#include "app_state.hpp"
#include "error.hpp"

namespace velunda::services {

// Clears away expired sessions and invitation links, soft-deletes the fills that are past their workspace's retention
// period, and purges the strips that were soft-deleted over 30 days ago. One workspace's failure is logged, and holds
// up nothing else.
Task<AppResult<>> run_retention_job(AppState& state);

}  // namespace velunda::services
