/*
 * Carries a login's state through the browser as JSON in a short-lived cookie, written when the
 * login starts and taken out again when the provider sends the browser back.
 */
#include "routes/oidc/pending_login.hpp"

#include "platform/text/text.hpp"
#include "utils/cookies.hpp"

namespace velunda::routes::oidc {
namespace {

constexpr std::string_view cookie_name = "oidc_state";

// JSON escapes all that a cookie cannot hold, but for these two.
std::string to_cookie_value(const OidcState& pending) {
  // A ';' would end the cookie's value early. In JSON both characters can occur only inside
  // strings, where the escape means the same, so json::read restores them unaided.
  return text::replace_all(text::replace_all(json::to_string(pending), ";", "\\u003b"), "\x7f", "\\u007f");
}

}  // namespace

void keep_pending_login(http::Cookies& cookies, const OidcState& pending) {
  cookies.add({.name = std::string(cookie_name),
               .value = to_cookie_value(pending),
               .secure = cookies_are_secure(),
               .max_age = pending_login_lifetime});
}

StatusResult<OidcState> take_pending_login(http::Cookies& cookies) {
  const auto value = cookies.get(cookie_name);
  if (!value) {
    log::warn("OIDC callback: missing oidc_state cookie");
    return bare_status(400);
  }
  auto pending = TRY_SYNC(json::read<OidcState>(*value) | or_status(400));
  cookies.remove(cookie_name);
  return pending;
}

}  // namespace velunda::routes::oidc
