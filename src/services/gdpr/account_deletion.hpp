#pragma once

#include <chrono>

#include "app_state.hpp"
#include "error.hpp"

namespace velunda::services {

// A deletion request can be cancelled up to and including this age; any older one is carried out.
inline constexpr std::chrono::days deletion_grace_period{7};

// Deletes each due account with its fills and the plans that nobody else needs, whole or not at all. What stays in use
// passes to a placeholder account. One account's failure is logged, and holds up no other.
Task<AppResult<>> run_account_deletion_job(AppState& state);

}  // namespace velunda::services
