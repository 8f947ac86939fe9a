/*
 * Pins down which webhook URLs and custom headers are accepted, the exact message for each
 * refusal, and the signature format of sha256= plus hex digits. The URL tests push many spellings
 * of a host through expect_hosts, which expects one message for its whole list, or an empty string
 * where the hosts are allowed.
 */
#include <gtest/gtest.h>

#include "domain/webhook_signature.hpp"
#include "platform/json/value.hpp"
#include "services/webhook_service/checks.hpp"

namespace velunda::services::webhook_service {
namespace {

std::string refusal(const ServiceResult<>& result) { return result ? "" : result.error().detail; }

void expect_hosts(std::initializer_list<std::string> hosts, std::string_view expected) {
  for (const auto& host : hosts) EXPECT_EQ(refusal(validate_webhook_url("http://" + host + "/in")), expected) << host;
}

TEST(WebhookUrl, MayNotNameThisMachine) {
  // Spellings must be resolved before the comparison: %61 is the letter a, and 2130706433 is 127 *
  // 2^24 + 1, so 127.0.0.1. The host is what follows the @, unless a backslash has already ended
  // it.
  expect_hosts(
      {"LOCALHOST:8080", "localhost.", "a.localhost", "a.b.localhost.", "localhost..", "loc%61lhost", "0.0.0.0", "0",
       "2130706433", "0x7f.1", "example.org@127.0.0.1", R"(127.0.0.1\@example.org)", "[0:0::1]"},
      "Webhook URLs must not target localhost");
}

TEST(WebhookUrl, MayNotNameAnInternalAddress) {
  expect_hosts({"0.1.2.3", "10.255.255.255", "100.64.0.0", "100.127.255.255", "127.0.0.2", "169.254.169.254",
                "172.16.0.0", "172.31.255.255", "192.168.0.1", "0xa.1", "[::]", "[fc00::]", "[fdff::1]", "[febf::1]",
                "[fe80::1%25eth0]", "[::ffff:127.0.0.1]", "[::ffff:a9fe:a9fe]"},
               "Webhook URLs must not target private/internal IP addresses");
  // IPv4 in the other IPv6 forms: compatible and translated.
  expect_hosts({"[::127.0.0.1]", "[::a00:1]", "[::2]", "[::ffff:0:127.0.0.1]", "[::ffff:0:a9fe:a9fe]"},
               "Webhook URLs must not target private/internal IP addresses");
  EXPECT_FALSE(is_public_address("fe80::1%eth0"));
}

TEST(WebhookUrl, MayNameAnythingElse) {
  expect_hosts({"example.org", "localhost.example.org", "notlocalhost", "10.example.org", "localhost@example.org",
                "1.0.0.0", "11.0.0.0", "100.63.255.255", "100.128.0.1", "169.253.0.1", "172.15.0.1", "172.32.0.1",
                "192.169.0.1", "224.0.0.1", "[2001:db8::1]", "[fe00::1]", "[::ffff:8.8.8.8]"},
               "");
  // The last two end in 7f00:1, but a 1 in a higher group means that this tail is not an embedded
  // 127.0.0.1.
  expect_hosts({"[::8.8.8.8]", "[::ffff:0:8.8.8.8]", "[::1:0:0:7f00:1]", "[1::7f00:1]"}, "");
}

TEST(WebhookUrl, IsAWebAddress) {
  EXPECT_TRUE(validate_webhook_url("HTTPS://example.org"));
  for (const std::string text : {"", "not a url", "example.org/a:b", "http://", "http://1.2.3.256/", "ftp://a b"})
    EXPECT_EQ(refusal(validate_webhook_url(text)), "Invalid webhook URL: " + text);
  for (const auto& [text, scheme] :
       {std::pair{"FTP://localhost", "ftp"}, {"file:///etc/passwd", "file"}, {"javascript:alert(1)", "javascript"}})
    EXPECT_EQ(refusal(validate_webhook_url(text)),
              fmt::format("Webhook URL scheme '{}' not allowed, must be http or https", scheme));
}

TEST(WebhookHeaders, MayNotBeReserved) {
  for (const std::string name : {"HOST", "content-type", "Transfer-Encoding", "x-velunda-SIGNATURE-256"})
    EXPECT_EQ(refusal(validate_headers(json::Value{{"X-Api-Key", "k"}, {name, 1}})),
              "Header '" + name + "' is reserved and cannot be set as a custom header");
  // An empty value does not excuse a reserved name. Of the two, the message names Content-Length
  // although HOST is written first.
  EXPECT_TRUE(
      refusal(validate_headers(json::Value{{"HOST", ""}, {"Content-Length", ""}})).contains("'Content-Length'"));
  EXPECT_TRUE(validate_headers(json::Value::array({"Host"})));
}

TEST(WebhookSignature, IsThatOfRfc4231) {
  namespace signature = domain::webhook_signature;
  const std::string body = "what do ya want for nothing?";
  const std::string known = "sha256=5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843";
  EXPECT_EQ(signature::sign("Jefe", body), known);
  EXPECT_TRUE(signature::verify("Jefe", body, known));
  EXPECT_FALSE(signature::verify("Jefe", body + " ", known));
  // These 20 characters are the prefix and 13 correct digits; a matching start is not enough.
  EXPECT_FALSE(signature::verify("Jefe", body, known.substr(0, 20)));
}

}  // namespace
}  // namespace velunda::services::webhook_service
