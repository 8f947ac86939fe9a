#pragma once

#include <string>
#include <string_view>

namespace velunda::http {

// "Bad Request"; empty for a code that has no standard phrase.
std::string_view reason_phrase(int status);

// "400 Bad Request", or the code alone.
std::string status_line(int status);

}  // namespace velunda::http
