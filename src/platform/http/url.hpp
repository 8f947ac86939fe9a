#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/result.hpp"

namespace velunda::http {

// An absolute URL of any scheme, read as `http::send` reads it: the host found here is the one it connects to.
struct Url {
  std::string scheme;     // in lower case
  std::string user_info;  // "user:password", still escaped
  std::string host;       // lower-case ASCII; IPv4 in dotted decimal, IPv6 in its shortest form between brackets
  std::optional<std::uint16_t> port;  // nothing for the scheme's own
  std::string path;                   // at least "/"
  std::string query;                  // without "?"
  std::string fragment;               // without "#"

  static Result<Url> parse(std::string_view text);

  // Adds the pair to the query, form-encoded.
  void append_query(std::string name, std::string value);

  std::string to_string() const;
};

// The scheme, in lower case, of a URL that names no host ("mailto:a@example.org") and so is no `Url`.
std::optional<std::string> hostless_scheme(std::string_view text);

inline std::string format_as(const Url& url) { return url.to_string(); }

}  // namespace velunda::http
