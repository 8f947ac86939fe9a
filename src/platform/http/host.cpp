/*
 * Finds the host a request was made for by trying three header fields in turn. A field that is
 * absent or holds non-ASCII text is passed over for the next.
 */
#include "platform/http/host.hpp"

#include "platform/text/text.hpp"

namespace velunda::http {
namespace {

// Each proxy appends an element, so the first one describes the client's request.
std::optional<std::string_view> forwarded_host(std::string_view field) {
  // Cut at the first comma, then split at semicolons: `proto=https;host=a, host=b` gives `a`.
  for (const auto parameter : text::split(field.substr(0, field.find(',')), ';')) {
    const auto equals = parameter.find('=');
    if (equals == std::string_view::npos) continue;
    if (!text::equals_ignore_ascii_case(text::trim(parameter.substr(0, equals)), "host")) continue;
    const auto value = text::trim(parameter.substr(equals + 1));
    // The size test matters for a lone `"`, which both starts and ends with a quote and would make
    // `size() - 2` wrap around.
    const bool quoted = value.size() >= 2 && value.starts_with('"') && value.ends_with('"');
    return quoted ? value.substr(1, value.size() - 2) : value;
  }
  return std::nullopt;
}

}  // namespace

Admitted<Host> Extractor<Host>::from(Exchange& exchange) {
  const auto& headers = exchange.request.headers;
  auto host = forwarded_host(headers.get_ascii("forwarded").value_or(""));
  if (!host) host = headers.get_ascii("x-forwarded-host");
  if (!host) host = headers.get_ascii("host");
  if (!host) return refuse(plain_text(400, "No host found in request"));
  return Host{std::string(*host)};
}

}  // namespace velunda::http
