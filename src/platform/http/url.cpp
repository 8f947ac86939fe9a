/*
 * Turns the text of an address into a `Url` and back, with curl to split it and ICU to convert
 * international names. Parsing evens out the slashes, lets curl take the text apart, and then
 * brings the host to one spelling, so that two ways of writing an address give the same host. A
 * step that fails ends the parse with its error. Addresses without a host are recognised
 * separately, by their scheme alone.
 */
#include "platform/http/url.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <unicode/uidna.h>

#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"

namespace velunda::http {
namespace {

bool is_ascii(std::string_view text) {
  return std::ranges::all_of(text, [](unsigned char c) { return c < 0x80; });
}

// Blanks and bytes beyond ASCII cannot go into a request line; all else stays as it was written.
std::string escape_unsendable(std::string_view text) {
  // The characters kept include "%", so escapes already present are not escaped again: "a%20b c"
  // becomes "a%20b%20c".
  return text::percent_encode(text, R"(!#$%&'()*+,-./:;=?@[\]^_{|}~)");
}

// Not curl's own conversion, which depends on the process's locale.
Result<std::string> to_punycode(std::string_view host) {
  auto status = U_ZERO_ERROR;
  const std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
      uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_USE_STD3_RULES, &status), uidna_close);
  UIDNAInfo info = UIDNA_INFO_INITIALIZER;
  std::array<char, 256> ascii{};
  const auto size = uidna_nameToASCII_UTF8(idna.get(), host.data(), static_cast<int>(host.size()), ascii.data(),
                                           ascii.size(), &info, &status);
  // ICU's functions do nothing once `status` holds a failure, so this check also covers the
  // opening. Faults in the name itself appear only in `info.errors`; a result too long for the
  // buffer is a failure in `status`.
  if (U_FAILURE(status) || info.errors != 0) return fail("Invalid international domain name");
  return std::string(ascii.data(), size);
}

// In lower case; empty if the text begins with none.
std::string scheme_of(std::string_view text) {
  auto scheme = text::ascii_lower(text.substr(0, text.find(':')));
  // For ":x" the scheme is empty, and `scheme[0]` is then the terminating NUL, which fails the
  // test for a letter.
  const bool is_scheme = text.contains(':') && scheme[0] >= 'a' && scheme[0] <= 'z' &&
                         scheme.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789+-.") == std::string::npos;
  return is_scheme ? scheme : "";
}

bool is_web(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

// As browsers read a web address: up to the query a backslash is a slash, and any number of them follows the scheme.
std::string with_plain_slashes(std::string_view text) {
  const auto scheme = scheme_of(text);
  if (!is_web(scheme)) return std::string(text);
  std::string rest(text.substr(std::min(text.find_first_not_of("/\\", scheme.size() + 1), text.size())));
  std::ranges::replace(rest.begin(), std::ranges::find_first_of(rest, std::string_view("?#")), '\\', '/');
  return scheme + "://" + rest;
}

// Such a host is an IPv4 address or nothing.
bool ends_in_number(std::string_view host) {
  // Without a dot `rfind` gives `npos`, which wraps to 0 here, so the whole host is the label.
  // Expects lower case, or "0X" would be missed.
  const auto label = host.substr(host.rfind('.') + 1);
  if (label.starts_with("0x")) return label.find_first_not_of(text::hex_digits, 2) == std::string_view::npos;
  return !label.empty() && label.find_first_not_of("0123456789") == std::string_view::npos;
}

// Addresses have many spellings, and curl leaves some of them ("0x7f.1.", "%31.2.3.4") to the resolver.
Result<std::string> canonical_host(const std::string& host) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (in6_addr v6{}; host.starts_with('[') && inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1)
    return fmt::format("[{}]", inet_ntop(AF_INET6, &v6, text.data(), text.size()));
  const auto undotted = text::ascii_lower(host.substr(0, host.size() - (host.ends_with('.') ? 1 : 0)));
  if (in_addr v4{}; inet_aton(undotted.c_str(), &v4) != 0) return inet_ntop(AF_INET, &v4, text.data(), text.size());
  if (ends_in_number(undotted)) return fail("Invalid IPv4 address");
  if (host.find_first_of("%|") != std::string::npos) return fail("Bad hostname");
  return text::ascii_lower(host);
}

// Empty for a part that the URL lacks.
std::string part_of(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* text = nullptr;
  curl_url_get(url, part, &text, flags);
  const std::unique_ptr<char, decltype(&curl_free)> owned(text, curl_free);
  return text != nullptr ? text : "";
}

}  // namespace

Result<Url> Url::parse(std::string_view text) {
  // `c_str()` below would end the text at the NUL and silently drop the rest.
  if (text.contains('\0')) return fail("NUL character in URL");
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  auto* const parts = handle.get();
  const auto code = curl_url_set(parts, CURLUPART_URL, with_plain_slashes(text::trim(text)).c_str(),
                                 CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));

  auto host = part_of(parts, CURLUPART_HOST);
  // Comes before `canonical_host`, because the conversion can turn fullwidth digits into ASCII
  // ones and so produce an IPv4 address.
  if (!is_ascii(host)) host = TRY_SYNC(to_punycode(host));
  host = TRY_SYNC(canonical_host(host));
  Url url{.scheme = text::ascii_lower(part_of(parts, CURLUPART_SCHEME)),
          .user_info = escape_unsendable(part_of(parts, CURLUPART_USER)),
          .host = std::move(host),
          .path = escape_unsendable(part_of(parts, CURLUPART_PATH)),
          .query = escape_unsendable(part_of(parts, CURLUPART_QUERY)),
          .fragment = escape_unsendable(part_of(parts, CURLUPART_FRAGMENT))};
  if (const auto password = part_of(parts, CURLUPART_PASSWORD); !password.empty())
    url.user_info += ':' + escape_unsendable(password);
  if (const auto port = part_of(parts, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT); !port.empty())
    url.port = static_cast<std::uint16_t>(std::stoi(port));
  return url;
}

std::optional<std::string> hostless_scheme(std::string_view text) {
  auto scheme = scheme_of(text::trim(text));
  if (scheme.empty() || is_web(scheme) || text.substr(text.find(':')).starts_with("://")) return std::nullopt;
  return scheme;
}

void Url::append_query(std::string name, std::string value) {
  if (!query.empty()) query += '&';
  query += text::form_encode({{std::move(name), std::move(value)}});
}

std::string Url::to_string() const {
  auto text = scheme + "://";
  if (!user_info.empty()) text += user_info + '@';
  text += host;
  if (port) text += fmt::format(":{}", *port);
  text += path;
  if (!query.empty()) text += '?' + query;
  if (!fragment.empty()) text += '#' + fragment;
  return text;
}

}  // namespace velunda::http
