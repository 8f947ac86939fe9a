/*
 * Decides which URLs a webhook may point at and which custom headers it may carry. An address is
 * parsed into sixteen bytes, brought to one spelling and compared bit by bit with a table of
 * internal networks. The URL check settles the scheme first and then applies that address test to
 * hosts written as IP literals. The environment switch lifts the rules about targets but leaves
 * those about scheme and syntax in force.
 */
#include "services/webhook_service/checks.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include <arpa/inet.h>

#include "domain/webhook_signature.hpp"
#include "platform/env.hpp"
#include "platform/http/url.hpp"
#include "platform/json/value.hpp"
#include "platform/text/text.hpp"

namespace velunda::services::webhook_service {
namespace {

// IPv4 is held in its IPv6 form, so that both spellings of an address meet one rule.
using Address = std::array<std::uint8_t, 16>;

struct Network {
  Address first;
  std::size_t prefix_bits;

  bool contains(const Address& address) const {
    for (std::size_t bit = 0; bit < prefix_bits; ++bit)
      if (((address[bit / 8] ^ first[bit / 8]) & (0x80 >> bit % 8)) != 0) return false;
    return true;
  }
};

// The last two octets are left out and become zero, so this can only describe networks whose third
// and fourth octets are zero.
constexpr Network ipv4(std::uint8_t a, std::uint8_t b, std::size_t prefix_bits) {
  return {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, a, b}, 96 + prefix_bits};
}

constexpr std::array internal_networks{
    ipv4(0, 0, 8),              // this host
    ipv4(10, 0, 8),             // private
    ipv4(100, 64, 10),          // shared by a carrier
    ipv4(127, 0, 8),            // loopback
    ipv4(169, 254, 16),         // link-local, with the metadata services of clouds
    ipv4(172, 16, 12),          // private
    ipv4(192, 168, 16),         // private
    Network{{}, 127},           // :: and ::1
    Network{{0xfc}, 7},         // unique local
    Network{{0xfe, 0x80}, 10},  // link-local
};

// IPv6 also writes an IPv4 address as ::a.b.c.d (compatible; :: and ::1 excepted) and as ::ffff:0:a.b.c.d
// (translated).
Address as_mapped(Address address) {
  constexpr std::array<std::uint8_t, 12> compatible{};
  constexpr std::array<std::uint8_t, 12> translated{0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 0, 0};
  const auto prefix = std::span(address).first<12>();
  const bool is_ipv6_itself =
      std::ranges::equal(std::span(address).first<15>(), std::array<std::uint8_t, 15>{}) && address[15] <= 1;
  if ((std::ranges::equal(prefix, compatible) && !is_ipv6_itself) || std::ranges::equal(prefix, translated)) {
    address[8] = address[9] = 0;
    address[10] = address[11] = 0xff;
  }
  return address;
}

std::optional<Address> parse_address(std::string_view text) {
  const auto as_ipv6 = fmt::format("{}{}", text.contains(':') ? "" : "::ffff:", text);
  Address address{};
  if (inet_pton(AF_INET6, as_ipv6.c_str(), address.data()) != 1) return std::nullopt;
  return as_mapped(address);
}

bool is_localhost(std::string_view host) {
  while (host.ends_with('.')) host.remove_suffix(1);
  return host == "localhost" || host.ends_with(".localhost") || host == "127.0.0.1" || host == "0.0.0.0" ||
         host == "[::1]";
}

bool is_internal_literal(std::string_view host) {
  // Brackets promise an address, so unreadable content counts as internal and is refused. Without
  // brackets the text must first parse, or ordinary host names would be refused as well.
  if (host.starts_with('[')) return !is_public_address(host.substr(1, host.size() - 2));
  return parse_address(host) && !is_public_address(host);
}

std::unexpected<ServiceError> refuse_scheme(std::string_view scheme) {
  return invalid_data(fmt::format("Webhook URL scheme '{}' not allowed, must be http or https", scheme));
}

}  // namespace

bool private_targets_allowed() { return env::get("WEBHOOK_ALLOW_PRIVATE") == "1"; }

bool is_public_address(std::string_view address) {
  const auto parsed = parse_address(address);
  return parsed &&
         std::ranges::none_of(internal_networks, [&](const Network& network) { return network.contains(*parsed); });
}

ServiceResult<> validate_webhook_url(std::string_view url) {
  // Asked before the parse, so that a scheme found here is reported as such and not as an invalid
  // URL.
  if (const auto scheme = http::hostless_scheme(url)) return refuse_scheme(*scheme);
  const auto parsed = http::Url::parse(url);
  if (!parsed) return invalid_data(fmt::format("Invalid webhook URL: {}", url));
  if (parsed->scheme != "http" && parsed->scheme != "https") return refuse_scheme(parsed->scheme);

  if (private_targets_allowed()) return ok;
  if (is_localhost(parsed->host)) return invalid_data("Webhook URLs must not target localhost");
  if (is_internal_literal(parsed->host)) return invalid_data(std::string(internal_target));
  return ok;
}

bool is_reserved_header(std::string_view name) {
  const auto lower = text::to_lower(name);
  return lower == "host" || lower == "content-type" || lower == "content-length" || lower == "transfer-encoding" ||
         text::equals_ignore_ascii_case(lower, domain::webhook_signature::header);
}

ServiceResult<> validate_headers(const std::optional<json::Value>& headers) {
  if (!headers || !headers->is_object()) return ok;
  for (const auto& header : headers->items()) {
    if (is_reserved_header(header.key()))
      return invalid_data(fmt::format("Header '{}' is reserved and cannot be set as a custom header", header.key()));
  }
  return ok;
}

}  // namespace velunda::services::webhook_service
