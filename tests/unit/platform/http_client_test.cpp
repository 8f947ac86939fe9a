/*
 * Sends requests with the HTTP client to a local test::Peer, which records what arrives and
 * returns prepared answers. A test sets up routes, runs send() to its end through value_of() or
 * error_of(), and then looks at the response or at the recorded request. Counting connections and
 * requests shows what was reused and what never left the client.
 */
#include <gmock/gmock.h>

#include "platform/async/runtime.hpp"
#include "platform/crypto/digest.hpp"
#include "platform/http/client.hpp"
#include "platform/text/encoding.hpp"
#include "support/peer.hpp"
#include "support/tasks.hpp"

namespace velunda::http {
namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using Kind = ClientError::Kind;
using test::Answer;
using test::error_of;
using test::value_of;

class HttpClient : public ::testing::Test {
 protected:
  // Answers any request without a route of its own, so tests set up just the paths that should
  // behave differently.
  HttpClient() { peer.on("*", "*", Answer{.body = "fine"}); }

  test::Peer peer;
};

TEST_F(HttpClient, SendsWhatItIsGivenAndReusesTheConnection) {
  peer.on("PUT", "/thing", Answer{.status = 404, .body = "no\0ne"s, .headers = {{"X-Why", "gone"}}});
  // 2 << 20 is 2,097,152, so the body is a little over 2 MiB, with a NUL near its start that would
  // cut it short if it were handled as a C string.
  const auto body = "a\0b"s + std::string(2 << 20, 'x');
  const auto response = value_of(send(
      {.method = "PUT", .url = peer.url("/thing?a=1"), .headers = {{"X-One", "1"}, {"X-Empty", ""}}, .body = body}));
  // A 404 is an ordinary response, not a ClientError.
  EXPECT_EQ(response.status, 404);
  EXPECT_EQ(response.body, "no\0ne"s);
  EXPECT_EQ(response.headers.get("x-why"), "gone");

  const auto seen = peer.wait_for_request();
  EXPECT_EQ(seen.target, "/thing?a=1");
  EXPECT_TRUE(seen.body == body);
  EXPECT_EQ(seen.header("x-one"), "1");
  EXPECT_TRUE(seen.has_header("x-empty"));
  // The client must not add these two headers by itself.
  EXPECT_FALSE(seen.has_header("expect") || seen.has_header("content-type"));

  for (const auto* method : {"GET", "POST", "DELETE"}) {
    EXPECT_TRUE(value_of(send({.method = method, .url = peer.url()})).ok());
    EXPECT_EQ(peer.requests().back().method, method);
  }
  // The PUT and the three requests after it share one connection.
  EXPECT_EQ(peer.connections(), 1U);
}

TEST_F(HttpClient, RefusesRequestsThatCouldSayMoreThanIntended) {
  // Every entry has a control character or a colon that would start a new header or line, a NUL
  // that would cut text short, or a scheme other than HTTP. They are refused before connecting,
  // and the message must not repeat the key or header value, since errors tend to end up in logs.
  for (const auto& request : std::vector<ClientRequest>{
           {.url = "file:///etc/passwd"},
           {.url = peer.url("/a\0b"s)},
           {.method = "GET / HTTP/1.1\r\nX:", .url = peer.url()},
           {.url = peer.url(), .headers = {{"X-Key", "secret\r\nX-Other: 1"}}},
           {.url = peer.url(), .headers = {{"X-Key", "secret\0"s}}},
           {.url = peer.url(), .headers = {{"X-Key: secret", "1"}}},
           {.url = peer.url(), .aws_sigv4 = AwsSigV4{"secret\n", "b", "c"}},
       }) {
    const auto error = error_of(send(request));
    EXPECT_EQ(error.kind, Kind::InvalidRequest);
    EXPECT_FALSE(error.message.contains("secret"));
  }
  EXPECT_EQ(peer.connections(), 0U);
}

TEST_F(HttpClient, FollowsRedirectsOnlyWhenAskedAndOnlyToHttp) {
  peer.on("GET", "/moved", Answer{.status = 302, .body = "away", .headers = {{"Location", "/new"}}});
  peer.on("GET", "/file", Answer{.status = 302, .headers = {{"Location", "file:///etc/passwd"}}});
  EXPECT_EQ(value_of(send({.url = peer.url("/moved")})).status, 302);
  const auto followed = value_of(send({.url = peer.url("/moved"), .follow_redirects = true}));
  EXPECT_EQ(followed.body, "fine");
  // The headers come from the last response alone; the Location of the 302 is not mixed in.
  EXPECT_FALSE(followed.headers.get("location"));
  // A file URL given directly is an InvalidRequest, but one reached through a redirect fails
  // during the transfer.
  EXPECT_EQ(error_of(send({.url = peer.url("/file"), .follow_redirects = true})).kind, Kind::Transport);
}

TEST_F(HttpClient, TellsFailuresApart) {
  peer.on("GET", "/slow", Answer::never());
  // Promises nine bytes and closes after three. That is a transport error when the body is wanted
  // and no error when read_body is false.
  peer.on("GET", "/cut", Answer::garbage("HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nabc"));
  EXPECT_EQ(error_of(send({.url = peer.url("/slow"), .timeout = 50ms})).kind, ClientError::Kind::Timeout);
  // The default answer "fine" has four bytes, one more than allowed.
  EXPECT_EQ(error_of(send({.url = peer.url(), .max_response_size = 3})).kind, Kind::TooLarge);
  EXPECT_EQ(error_of(send({.url = peer.url("/cut")})).kind, Kind::Transport);
  EXPECT_EQ(value_of(send({.url = peer.url("/cut"), .read_body = false})).status, 200);

  // The outer timeout abandons a request whose own limit is an hour away. The request after it
  // shows that the client still works.
  EXPECT_FALSE(async::block_on(async::with_timeout(50ms, send({.url = peer.url("/slow"), .timeout = 1h}))).has_value());
  EXPECT_TRUE(value_of(send({.url = peer.url()})).ok());
}

TEST_F(HttpClient, TheAddressFilterSeesResolvedAddressesEvenWithAnOpenConnection) {
  const auto url = fmt::format("http://localhost:{}/", peer.port());
  value_of(send({.url = url}));
  // The first request left a connection open to this address. Reusing it without asking the filter
  // would let this request through, and the peer would count two.
  EXPECT_EQ(error_of(send({.url = url, .allow_address = [](auto) { return false; }})).kind, Kind::AddressRefused);
  EXPECT_EQ(peer.requests().size(), 1U);
  // The filter is given the numeric address, not the name localhost from the URL.
  value_of(send({.url = url, .allow_address = [](auto address) { return address == "127.0.0.1"; }}));
}

// Works the signature out from the request that arrived, as an object store does.
TEST_F(HttpClient, SignsWhatItSends) {
  // The colon in the secret "k:ey" would split it wrongly if id and key were joined with a colon
  // and parted again.
  for (const auto& [method, body] : {std::pair{"PUT", "a\0b"s}, {"PUT", ""}, {"GET", ""}, {"DELETE", ""}}) {
    value_of(send({.method = method,
                   .url = peer.url("/bucket/a%20b"),
                   .body = body,
                   .aws_sigv4 = AwsSigV4{"id", "k:ey", "eu-1"}}));
    const auto seen = peer.requests().back();
    const auto digest = [](std::string_view data) { return text::hex_encode(crypto::sha256(data)); };
    std::string names;
    std::string lines;
    // The signature needs the names in alphabetical order, which this list already has. A
    // content-type is signed if it was sent and skipped otherwise.
    for (const auto* name : {"content-type", "host", "x-amz-content-sha256", "x-amz-date"}) {
      if (!seen.has_header(name)) continue;
      names += (names.empty() ? "" : ";") + std::string(name);
      lines += fmt::format("{}:{}\n", name, seen.header(name));
    }
    // Empty query, then the header lines. Each of these ends with a line feed, so the one after
    // them makes the blank line that the format requires. The body's digest is included even when
    // the body is empty.
    const auto canonical = fmt::format("{}\n/bucket/a%20b\n\n{}\n{}\n{}", method, lines, names, digest(body));
    const auto time = seen.header("x-amz-date");
    // The first eight characters of the time are the date, which limits the scope to a day.
    const auto scope = time.substr(0, 8) + "/eu-1/s3/aws4_request";
    auto key = "AWS4k:ey"s;
    // Each raw HMAC result is the key for the next step, in this fixed order; it is hex-encoded
    // nowhere along the way.
    for (const auto& step : {time.substr(0, 8), "eu-1"s, "s3"s, "aws4_request"s}) key = crypto::hmac_sha256(key, step);
    const auto signature =
        crypto::hmac_sha256(key, fmt::format("AWS4-HMAC-SHA256\n{}\n{}\n{}", time, scope, digest(canonical)));
    EXPECT_EQ(seen.header("authorization"),
              fmt::format("AWS4-HMAC-SHA256 Credential=id/{}, SignedHeaders={}, Signature={}", scope, names,
                          text::hex_encode(signature)));
  }
}

}  // namespace
}  // namespace velunda::http
