/*
 * Runs the OpenID Connect sign-in from the browser's side. login sends the browser to the provider
 * and leaves what it must remember in a cookie. callback takes that cookie back, compares the
 * state, finds the provider's configuration through the workspace in the cookie, trades the code
 * for an identity and resolves that to an account. Only then is a session opened and its cookie
 * set. Between the two requests nothing is stored here on the server, so whatever callback needs
 * has to pass through the pending login.
 */
#include "routes/oidc/oidc.hpp"

#include "platform/text/text.hpp"
#include "routes/oidc/account.hpp"
#include "routes/oidc/pending_login.hpp"
#include "routes/oidc/provider.hpp"
#include "routes/prelude.hpp"
#include "services/login_service.hpp"
#include "services/oidc_config_service/client_secret.hpp"
#include "utils/cookies.hpp"

namespace velunda::routes::oidc {
namespace {

using services::OidcConfigService;

constexpr std::string_view failure_page = "/?error=oidc_error";
constexpr std::string_view no_invitation_page = "/?error=no_invitation";

http::Response redirect(std::string_view location) {
  return {.status = 307, .headers = {{"location", std::string(location)}}};
}

Task<Json<OidcAvailableResponse>> available(AppState& state) {
  // A failed lookup is treated like a missing provider, so the answer is then simply that sign-on
  // is not offered.
  const auto config = (co_await OidcConfigService::find_enabled(state.admin_db)).value_or(std::nullopt);
  co_return Json{config ? OidcAvailableResponse{true, config->provider_name} : OidcAvailableResponse{}};
}

Task<StatusResult<http::Response>> login(AppState& state, http::Host host, http::Cookies& cookies,
                                         Query<LoginQuery> query) {
  const auto config = TRY(co_await OidcConfigService::find_enabled(state.admin_db) | or_status(500) | if_absent(404));
  const auto client = TRY(co_await connect(config, host));
  const auto authorization = openid::authorize(client, config.scopes);
  // All three generated values are needed again on return: the state to match the callback, the
  // nonce to check the ID token, and the PKCE verifier to redeem the code.
  keep_pending_login(cookies, {.csrf_token = authorization.state,
                               .nonce = authorization.nonce,
                               .pkce_verifier = authorization.pkce_verifier,
                               .invitation_token = query->invitation_token,
                               .return_url = query->return_url,
                               .workspace_id = config.workspace_id.to_string()});
  co_return redirect(authorization.url);
}

// A login that began before its provider was switched off may still end. Later, only a handmade cookie names it.
Task<StatusResult<WorkspaceOidcConfig>> config_of(AppState& state, const OidcState& pending) {
  const auto workspace_id = TRY(Uuid::parse(pending.workspace_id) | or_status(400));
  auto config = TRY(co_await OidcConfigService::get(state.admin_db, workspace_id) | or_status(500) | if_absent(404));
  // An enabled provider passes whatever its age. For a disabled one, with a lifetime of 300
  // seconds, a last update 200 seconds ago still passes and one 301 seconds ago gives 404.
  if (!config.enabled && Timestamp::now() - config.updated_at > pending_login_lifetime) co_return bare_status(404);
  co_return config;
}

Task<StatusResult<Identity>> ask_provider(AppState& state, const WorkspaceOidcConfig& config, const http::Host& host,
                                          const OidcState& pending, std::string_view code) {
  // The client is built anew, with the redirect URI again derived from the host. OAuth requires
  // the same URI in the token request as in the authorization request, so the callback must arrive
  // under the host name that login was called with.
  const auto client = TRY(co_await connect(config, host));
  const auto secret = TRY(co_await services::client_secret::unseal(state.strip_storage_path, config.client_secret) |
                          or_status(500, "Failed to decrypt the OIDC client secret"));
  const auto id_token = TRY(co_await fetch_id_token(client, secret, {code, pending.pkce_verifier}));
  co_return identify(client, id_token, pending.nonce);
}

// The session reaches no workspace but the one whose provider vouched for the account.
Task<StatusResult<>> create_oidc_session(AppState& state, http::Cookies& cookies, Uuid account_id, Uuid workspace_id) {
  auto tx = TRY(co_await state.admin_db.begin() | or_status(500));
  const auto memberships =
      TRY(co_await services::login::active_memberships(tx, account_id, workspace_id) | or_status(500));
  // The cookie is set only after this has succeeded, so the browser gets no token for a session
  // that failed to open.
  auto session = TRY(co_await services::login::open_session(tx.committing(), account_id, memberships) | or_status(500));
  set_session_cookie(cookies, std::move(session.session_token));
  co_return ok;
}

// Browsers read "//" and "/\" as the start of another host, also with a control character in between.
bool is_same_site_path(std::string_view url) {
  if (!url.starts_with('/') || url.starts_with("//") || url.starts_with("/\\")) return false;
  // This catches what the prefix tests miss: "/\t/host" starts with neither "//" nor "/\", but its
  // tab, 0x09, is below 0x20.
  while (!url.empty())
    if (const auto c = text::pop_char(url); c < 0x20 || (c >= 0x7f && c <= 0x9f)) return false;
  return true;
}

Task<StatusResult<http::Response>> callback(AppState& state, http::Host host, http::Cookies& cookies,
                                            Query<CallbackQuery> query) {
  const auto pending = TRY(take_pending_login(cookies));
  // Compared before the code is redeemed, so that a callback not belonging to this browser's login
  // goes no further.
  if (query->state != pending.csrf_token) {
    log::warn("OIDC callback: CSRF token mismatch");
    co_return redirect(failure_page);
  }
  const auto config = TRY(co_await config_of(state, pending));
  const auto identity = TRY(co_await ask_provider(state, config, host, pending, query->code));

  // Not wrapped in TRY, because a failure here should lead to a page and not a bare status. The
  // optional inside separates a person without an invitation from an error.
  const auto account =
      co_await resolve_account(state.admin_db, identity, config.workspace_id, pending.invitation_token);
  if (!account) {
    log::error("OIDC account resolution failed: {}", account.error());
    co_return redirect(failure_page);
  }
  if (!*account) co_return redirect(no_invitation_page);

  TRY(co_await create_oidc_session(state, cookies, **account, config.workspace_id));
  // The return URL has been in the browser's hands, so it is checked here, at the point of use; an
  // unsuitable one falls back to "/".
  const auto return_url = pending.return_url.value_or("/");
  co_return redirect(is_same_site_path(return_url) ? return_url : "/");
}

}  // namespace

http::Router router() {
  return http::Router().get("/available", available).get("/login", login).get("/callback", callback);
}

}  // namespace velunda::routes::oidc
