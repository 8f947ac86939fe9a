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
  if (U_FAILURE(status) || info.errors != 0) return fail("Invalid international domain name");
  return std::string(ascii.data(), size);
}

// Addresses have many spellings, and curl leaves some of them ("0x7f.1.", "%31.2.3.4") to the resolver.
std::string canonical_host(const std::string& host) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  if (in6_addr v6{}; host.starts_with('[') && inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &v6) == 1)
    return fmt::format("[{}]", inet_ntop(AF_INET6, &v6, text.data(), text.size()));
  const auto undotted = host.substr(0, host.size() - (host.ends_with('.') ? 1 : 0));
  if (in_addr v4{}; inet_aton(undotted.c_str(), &v4) != 0) return inet_ntop(AF_INET, &v4, text.data(), text.size());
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
  if (text.contains('\0')) return fail("NUL character in URL");
  const std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), curl_url_cleanup);
  auto* const parts = handle.get();
  const auto code = curl_url_set(parts, CURLUPART_URL, std::string(text::trim(text)).c_str(),
                                 CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE);
  if (code != CURLUE_OK) return fail(curl_url_strerror(code));

  auto host = part_of(parts, CURLUPART_HOST);
  if (!is_ascii(host)) host = TRY_SYNC(to_punycode(host));
  Url url{.scheme = text::ascii_lower(part_of(parts, CURLUPART_SCHEME)),
          .user_info = escape_unsendable(part_of(parts, CURLUPART_USER)),
          .host = canonical_host(host),
          .path = escape_unsendable(part_of(parts, CURLUPART_PATH)),
          .query = escape_unsendable(part_of(parts, CURLUPART_QUERY)),
          .fragment = escape_unsendable(part_of(parts, CURLUPART_FRAGMENT))};
  if (const auto password = part_of(parts, CURLUPART_PASSWORD); !password.empty())
    url.user_info += ':' + escape_unsendable(password);
  if (const auto port = part_of(parts, CURLUPART_PORT, CURLU_NO_DEFAULT_PORT); !port.empty())
    url.port = static_cast<std::uint16_t>(std::stoi(port));
  return url;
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
