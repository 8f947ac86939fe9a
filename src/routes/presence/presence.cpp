/*
 * Opens the websocket through which users show their presence in a room. A guard checks the
 * upgrade request, then the handler authenticates the session by its cookies, looks up a name to
 * show and passes both with the first room to handle_socket().
 */
#include "routes/presence/presence.hpp"

#include "platform/http/websocket.hpp"
#include "routes/prelude.hpp"
#include "routes/presence/socket.hpp"

namespace velunda::routes::presence {
namespace {

struct PresenceParams {
  std::string room_id;
};
VELUNDA_RECORD(PresenceParams, SnakeCase, room_id);

Task<http::Admitted<>> require_upgrade(http::Exchange& exchange) {
  co_return http::check_websocket_upgrade(exchange.request);
}

// Falls back from name to email, and to the account id as text if the query fails, so a failed
// lookup does not prevent the connection.
Task<std::string> display_name(pg::Pool& admin_db, Uuid account_id) {
  const auto name =
      co_await admin_db.fetch_one<std::string>("SELECT COALESCE(name, email) FROM account WHERE id = $1", account_id);
  co_return name.value_or(account_id.to_string());
}

Task<http::Response> presence_handler(AppState& state, const http::Request& request, Query<PresenceParams> params,
                                      const http::Cookies& cookies) {
  const auto user = co_await middleware::authenticate(state.admin_db, cookies);
  if (!user) co_return http::bare(401);

  Visit visit{.user_id = user->account_id, .first_room = params->room_id};
  visit.user_name = co_await display_name(state.admin_db, visit.user_id);
  // The store handle and the visit are captured by value, because the socket is served after this
  // handler's own variables are gone.
  co_return http::upgrade_to_websocket(request, [store = state.presence, visit](http::WebSocket& socket) {
    return handle_socket(socket, *store, visit);
  });
}

}  // namespace

http::Router routes() {
  return http::Router().get("/ws/presence", presence_handler).guard(require_upgrade).long_lived();
}

}  // namespace velunda::routes::presence
