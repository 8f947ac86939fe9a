/*
 * Turns status codes into text with Beast's table of phrases; a code missing there, such as 299,
 * gives an empty phrase and a status line of digits alone.
 */
#include "platform/http/status.hpp"

#include <boost/beast/http/status.hpp>

#include "platform/format.hpp"

namespace velunda::http {

std::string_view reason_phrase(int status) {
  namespace beast = boost::beast::http;
  const auto known = beast::int_to_status(status);
  // Checked first because Beast returns a placeholder text, not an empty one, for unknown codes.
  if (known == beast::status::unknown) return {};
  const auto phrase = beast::obsolete_reason(known);
  return {phrase.data(), phrase.size()};
}

std::string status_line(int status) {
  const auto phrase = reason_phrase(status);
  return phrase.empty() ? std::to_string(status) : fmt::format("{} {}", status, phrase);
}

}  // namespace velunda::http
