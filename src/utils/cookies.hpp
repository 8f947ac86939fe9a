#pragma once

#include <string>
#include <string_view>

#include "platform/http/cookies.hpp"

namespace velunda {

inline constexpr std::string_view session_cookie = "session_token";

// Whether cookies are for HTTPS only: yes, unless COOKIE_SECURE says otherwise.
bool cookies_are_secure();

void set_session_cookie(http::Cookies& cookies, std::string token);

}  // namespace velunda
