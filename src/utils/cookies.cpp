/*
 * Adds the session cookie to a set of cookies and takes its secure flag from the environment.
 */
#include "utils/cookies.hpp"

#include "platform/env.hpp"

namespace velunda {

bool cookies_are_secure() {
  const auto setting = env::get_or("COOKIE_SECURE", "true");
  // The comparison is exact: "TRUE" gives false.
  return setting == "1" || setting == "true";
}

void set_session_cookie(http::Cookies& cookies, std::string token) {
  cookies.add({.name = std::string(session_cookie), .value = std::move(token), .secure = cookies_are_secure()});
}

}  // namespace velunda
