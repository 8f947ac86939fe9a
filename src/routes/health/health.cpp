/*
 * Answers liveness without touching the database, and readiness by running a query on it.
 */
#include "routes/health/health.hpp"

#include "routes/prelude.hpp"

namespace velunda::routes::health {
namespace {

Json<LiveResponse> liveness() { return {{"ok"}}; }

Task<Json<ReadyResponse>> readiness(AppState& state) {
  // Only the success of the query counts, and the value it returns is not looked at.
  if (co_await state.db.fetch_one<std::int32_t>("SELECT 1")) co_return Json{ReadyResponse{"ready"}};
  co_return Json{ReadyResponse{"not_ready", "database unavailable"}, 503};
}

}  // namespace

http::Router routes() { return http::Router().get("/api/health/live", liveness).get("/api/health/ready", readiness); }

}  // namespace velunda::routes::health
