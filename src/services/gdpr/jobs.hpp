#pragma once

#include "app_state.hpp"

namespace velunda::services {

// Runs the account deletion job and then the retention job, at once and every hour for the life of the process.
void spawn_gdpr_jobs(AppState state);

}  // namespace velunda::services
