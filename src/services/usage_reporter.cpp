/*
 * Sums the byte counts stored in the database and posts them to the fleet service as JSON, round
 * after round. `spawn` reads the environment once and starts `run`, which calls `report_once`
 * between pauses. A failed round is logged and the loop goes on, so the next round serves as the
 * retry.
 */
#include "services/usage_reporter.hpp"

#include "platform/async/runtime.hpp"
#include "platform/env.hpp"
#include "platform/http/client.hpp"
#include "platform/http/status.hpp"
#include "platform/json/write.hpp"
#include "platform/log/log.hpp"

namespace velunda::services::usage_reporter {
namespace {

using namespace std::chrono_literals;

struct UsageReport {
  std::int64_t block_storage_bytes;
  std::int64_t disk_storage_bytes;
};
VELUNDA_RECORD(UsageReport, CamelCase, block_storage_bytes, disk_storage_bytes);

Task<pg::Result<UsageReport>> measure(pg::Pool& admin_db) {
  // SUM over no rows is null, hence the COALESCE. Soft-deleted strips are left out of the disk
  // figure. The two sums are separate statements, so they need not show the same instant.
  const auto disk = TRY(co_await admin_db.fetch_one<std::int64_t>(
      "SELECT COALESCE(SUM(size_bytes), 0)::bigint FROM strips WHERE deleted_at IS NULL"));
  const auto block = TRY(
      co_await admin_db.fetch_one<std::int64_t>("SELECT COALESCE(SUM(size_bytes), 0)::bigint FROM file_attachment"));
  co_return UsageReport{block, disk};
}

// The pool and the fleet are taken by value and live in the coroutine's frame, so the references
// lent to `report_once` stay valid for as long as the loop runs.
Task<> run(pg::Pool admin_db, Fleet fleet, std::uint64_t interval_secs) {
  log::info({{"interval_secs", interval_secs}, {"vm_id", fleet.vm_id}}, "usage reporter started");
  co_await async::sleep(30s);
  for (;;) {
    if (const auto reported = co_await report_once(admin_db, fleet); !reported)
      log::warn({{"error", reported.error()}}, "usage report failed");
    // The pause starts when the report ends: with 300 and a report that takes 10 s, rounds begin
    // 310 s apart.
    co_await async::sleep(async::seconds(interval_secs));
  }
}

}  // namespace

void spawn(pg::Pool admin_db) {
  const auto base_url = env::get("BRASK_API_URL");
  const auto vm_id = env::get("BRASK_VM_ID");
  // Both variables are required. If both are absent, the log names only BRASK_API_URL.
  if (!base_url || !vm_id) {
    log::info("{} not set, usage reporting disabled", base_url ? "BRASK_VM_ID" : "BRASK_API_URL");
    return;
  }
  async::spawn(run(std::move(admin_db), {*base_url, *vm_id, env::get_or("BRASK_CI_TOKEN", "")},
                   env::number_or<std::uint64_t>("BRASK_USAGE_INTERVAL_SECS", 300)));
}

Task<Result<>> report_once(pg::Pool& admin_db, const Fleet& fleet) {
  const auto usage = TRY(co_await measure(admin_db) | or_fail());

  http::ClientRequest request{.method = "POST",
                              .url = fmt::format("{}/api/fleet/vms/{}/usage", fleet.base_url, fleet.vm_id),
                              .headers = {{"Content-Type", "application/json"}},
                              .body = json::to_string(usage),
                              .timeout = 10s};
  if (!fleet.token.empty()) request.headers.push_back({"Authorization", "Bearer " + fleet.token});
  const auto response = TRY(co_await http::send(std::move(request)) | or_fail());

  if (response.ok())
    log::info({{"disk_bytes", usage.disk_storage_bytes}, {"block_bytes", usage.block_storage_bytes}},
              "usage reported to brask");
  else
    log::error({{"status", http::status_line(response.status)}, {"body", response.body}},
               "brask usage report rejected");
  co_return ok;
}

}  // namespace velunda::services::usage_reporter
