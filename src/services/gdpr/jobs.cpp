/*
 * Runs both data-protection jobs in one endless background task, one after the other. A failed job
 * is logged and tried again in the next round.
 */
#include "services/gdpr/jobs.hpp"

#include "platform/async/runtime.hpp"
#include "services/gdpr/account_deletion.hpp"
#include "services/gdpr/audit.hpp"
#include "services/gdpr/retention.hpp"

namespace velunda::services {
namespace {

using Steady = std::chrono::steady_clock;

constexpr std::chrono::hours period{1};

// Takes the state by value, since the task outlives the call that spawned it.
Task<> run_jobs(AppState state) {
  // Counted from the previous due time, so a ten-minute run is followed by fifty minutes of sleep.
  for (auto next_run = Steady::now() + period;; next_run += period) {
    if (const auto done = co_await run_account_deletion_job(state); !done)
      gdpr_log.error("Account deletion job failed: {}", done.error());
    if (const auto done = co_await run_retention_job(state); !done)
      gdpr_log.error("Data retention job failed: {}", done.error());
    co_await async::sleep(next_run - Steady::now());
  }
}

}  // namespace

void spawn_gdpr_jobs(AppState state) { async::spawn(run_jobs(std::move(state))); }

}  // namespace velunda::services
