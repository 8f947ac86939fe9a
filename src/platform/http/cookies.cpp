/*
 * Looks up cookies directly in the request's header fields and queues `set-cookie` lines until
 * `write_to` copies them to the response. Look-ups read only the request, so queued changes never
 * affect them.
 */
#include "platform/http/cookies.hpp"

#include <ranges>
#include <stdexcept>

#include <fmt/chrono.h>

#include "platform/text/text.hpp"

namespace velunda::http {
namespace {

std::optional<std::string> value_of(std::string_view pair, std::string_view name) {
  const auto equals = pair.find('=');
  // Only the first `=` divides the pair, so `a=b=c` gives `b=c` for `a`.
  if (equals == std::string_view::npos || text::trim(pair.substr(0, equals)) != name) return std::nullopt;
  const auto value = text::trim(pair.substr(equals + 1));
  return text::is_utf8(value) ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace

std::optional<std::string> Cookies::get(std::string_view name) const {
  std::optional<std::string> last;
  for (const auto& field : request_) {
    if (field.name != "cookie") continue;
    // A later match replaces an earlier one: `a=1; a=2` gives `2`. A value that is not UTF-8
    // counts as no match and leaves the earlier one standing.
    for (const auto pair : std::views::split(field.value, ';'))
      if (auto value = value_of({pair.begin(), pair.end()}, name)) last = std::move(value);
  }
  return last;
}

void Cookies::add(const Cookie& cookie) {
  if (cookie.value.contains(';')) throw std::invalid_argument("a cookie's value would add attributes to it");
  auto line = fmt::format("{}={}; HttpOnly; SameSite=Lax{}; Path=/", cookie.name, cookie.value,
                          cookie.secure ? "; Secure" : "");
  if (cookie.max_age) line += fmt::format("; Max-Age={}", cookie.max_age->count());
  changes_.push_back(std::move(line));
}

void Cookies::remove(std::string_view name) {
  if (!get(name)) return;
  using std::chrono::system_clock;
  const auto a_year_ago = fmt::gmtime(system_clock::to_time_t(system_clock::now() - std::chrono::days(365)));
  // The path must equal the one in `add`, or the browser would keep the cookie. The past date
  // serves clients that know Expires but not Max-Age.
  changes_.push_back(fmt::format("{}=; Path=/; Max-Age=0; Expires={:%a, %d %b %Y %H:%M:%S} GMT", name, a_year_ago));
}

void Cookies::write_to(Headers& response) const {
  for (const auto& line : changes_) response.add("set-cookie", line);
}

}  // namespace velunda::http
