/*
 * Streams the updates of one fill as server-sent events. A request is authenticated, checked for
 * read access and subscribed to the fill's broadcast, and then answered with a stream on which two
 * loops race. One forwards the messages, the other sends comments that keep an idle connection
 * open. Both stop when a write reports failure, and the first also when the broadcast yields no
 * message.
 */
#include "routes/fill_sync/fill_sync.hpp"

#include "domain/fill_sync.hpp"
#include "platform/http/event_stream.hpp"
#include "routes/prelude.hpp"
#include "services/permission_service/permission_service.hpp"

namespace velunda::routes::fill_sync {
namespace {

using Receiver = async::Broadcast::Receiver;

// Used twice: as the gap between keep-alive comments and as the interval handed to event_stream.
constexpr std::chrono::seconds keep_alive_interval{30};

// Decided in the fill's own workspace, which need not be the session's current one.
Task<pg::Result<bool>> may_watch(AppState& state, const AuthenticatedUser& user, std::string_view fill_id) {
  // Asked of admin_db because the workspace is not known yet, and begin_with_rls needs one.
  const auto workspace_id = TRY(co_await state.admin_db.fetch_optional<Uuid>(
      "SELECT workspace_id FROM strips WHERE id = $1 AND kind = 'fill'", fill_id));
  if (!workspace_id || !user.can_access(*workspace_id)) co_return false;

  auto tx = TRY(co_await begin_with_rls(state.db, *workspace_id));
  const bool readable = TRY(co_await services::PermissionService::can_access_fill(tx, {user.account_id, *workspace_id},
                                                                                  fill_id, services::FillAction::Read));
  TRY(co_await tx.commit());
  co_return readable;
}

Task<> write_updates(http::EventStream& events, Receiver& updates) {
  while (const auto event = (co_await updates.receive()).message)
    if (!co_await events.data(*event)) co_return;
}

Task<> write_keep_alives(http::EventStream& events) {
  using Clock = std::chrono::steady_clock;
  // Due times count from the start, not from the last write, so slow writes do not add up. The
  // first comment goes out at once; if it takes 2 seconds, the sleep is 28 and the next is still
  // due at 30.
  for (auto due = Clock::now(); co_await events.comment("keepalive");) {
    due += keep_alive_interval;
    co_await async::sleep(due - Clock::now());
  }
}

Task<StatusResult<http::Response>> fill_events(AppState& state, const http::Cookies& cookies,
                                               Path<std::string> fill_id) {
  const auto user = co_await middleware::authenticate(state.admin_db, cookies);
  if (!user) co_return bare_status(401);
  const bool permitted = TRY(co_await may_watch(state, *user, *fill_id) | or_status(500, "Failed to look up the fill"));
  // Covers an unknown fill and an unreadable one alike, so the answer does not reveal that a fill
  // exists.
  if (!permitted) co_return bare_status(404);

  log::info("[FillSync] SSE client {} connected for fill {}", user->account_id, *fill_id);
  // Subscribed before the answer is sent, so that a client that has the answer misses nothing.
  co_return http::event_stream(
      [updates = state.fill_sync->subscribe(*fill_id)](http::EventStream& events) {
        // Both loops take their arguments by reference. The subscription is owned by the closure,
        // which must therefore live until the race is over.
        return async::race(write_keep_alives(events), write_updates(events, *updates));
      },
      keep_alive_interval);
}

}  // namespace

http::Router routes() { return http::Router().get("/api/fills/:fill_id/events", fill_events).long_lived(); }

}  // namespace velunda::routes::fill_sync
