/*
 * Serves password login and logout. A login passes the rate limiter, then the password check, then
 * one transaction that reads the memberships and opens the session; the reply is built last, from
 * the first membership. Logout takes the token from the same cookie and ends the session it names.
 */
#include "routes/auth/auth.hpp"

#include "domain/rate_limit.hpp"
#include "routes/prelude.hpp"
#include "services/login_service.hpp"
#include "services/workspace_settings.hpp"
#include "utils/cookies.hpp"

namespace velunda::routes::auth {
namespace {

using namespace services::login;

Task<LoginResponse> welcome(pg::Pool& admin_db, Uuid account_id, std::span<const ActiveMembership> memberships) {
  LoginResponse response{.success = true, .message = "Login successful", .account_id = account_id};
  // An account without memberships is logged in all the same; the workspace fields of the answer
  // stay empty.
  if (memberships.empty()) co_return response;

  const auto& current = memberships.front();
  const auto language = co_await services::workspace_settings::default_language(admin_db, current.workspace_id);
  response.workspace_id = current.workspace_id;
  response.workspace_name = current.workspace_name;
  response.role = current.role.value_or("operator");
  // A failed lookup counts as no default language, so it cannot fail a login whose session is
  // already open.
  response.default_language = language.value_or(std::nullopt);
  co_return response;
}

Task<StatusResult<Json<LoginResponse>>> login(AppState& state, http::Cookies& cookies, Json<LoginRequest> body) {
  // Stands before the password check, so that a refused attempt costs no database work.
  if (!state.rate_limiter->check_and_record(canonical_email(body->email))) co_return bare_status(429);

  const auto account_id =
      TRY(co_await check_password(state.admin_db, body->email, std::move(body->password)) | or_status(500));
  if (!account_id) co_return Json{LoginResponse{.success = false, .message = "Invalid email or password"}};

  auto tx = TRY(co_await state.admin_db.begin() | or_status(500));
  const auto memberships = TRY(co_await active_memberships(tx, *account_id) | or_status(500));
  auto session = TRY(co_await open_session(tx.committing(), *account_id, memberships) | or_status(500));
  // Reached only once the session is open: a failure above returns 500 and sets no cookie.
  set_session_cookie(cookies, std::move(session.session_token));
  co_return Json{co_await welcome(state.admin_db, *account_id, memberships)};
}

// A token without a session counts as success, so logging out again with a stale cookie is no
// error.
Task<pg::Result<>> end_session(pg::Pool& admin_db, std::string_view token) {
  const auto session = TRY(co_await domain::Session::find_by_token(admin_db, token));
  if (session) TRY(co_await session->remove(admin_db));
  co_return ok;
}

Task<StatusResult<Json<LogoutResponse>>> logout(AppState& state, http::Cookies& cookies) {
  const auto token = cookies.get(session_cookie);
  cookies.remove(session_cookie);  // also when the session cannot be ended
  if (token) TRY(co_await end_session(state.admin_db, *token) | or_status(500, "Failed to end session"));
  co_return Json{LogoutResponse{.success = true, .message = "Logout successful"}};
}

}  // namespace

http::Router router() { return http::Router().post("/login", login).post("/logout", logout); }

}  // namespace velunda::routes::auth
