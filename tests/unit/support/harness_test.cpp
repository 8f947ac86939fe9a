// The expectations that every API test relies on must be able to fail.
#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>

#include "support/client.hpp"
#include "support/peer.hpp"

namespace velunda::test {
namespace {

TEST(Harness, ExpectationsFailOnAWrongReply) {
  Peer peer;
  // Answers any method and path alike, so each expectation below meets the same reply.
  peer.on("*", "/*", Answer::json({{"error", "No"}}, 400));
  const auto reply = Client(peer.port()).post("/x", {{"name", "y"}}).expect_error(400, "No");

  // The macro wants exactly one failure whose message contains the given text; here the message
  // must also quote the request.
  EXPECT_NONFATAL_FAILURE(reply.expect(200), R"(POST /x {"name":"y"})");
  EXPECT_NONFATAL_FAILURE(reply.expect_error(400, "Yes"), "Yes");
  EXPECT_NONFATAL_FAILURE(reply.expect_error(404, "No"), "404");
  EXPECT_NONFATAL_FAILURE(reply.expect_bare(400), "No");
  EXPECT_NONFATAL_FAILURE(reply.expect_text(400, "{"), "text/plain");
  EXPECT_NONFATAL_FAILURE(reply.expect_body("{}"), "{}");
  EXPECT_NONFATAL_FAILURE(reply.expect_json(Json::object()), "{}");
  // A header that is absent must not pass as one with an empty value.
  EXPECT_NONFATAL_FAILURE(reply.expect_header("etag", ""), "etag");
}

TEST(Harness, ClientSendsWhatItIsGivenAndKeepsCookies) {
  Peer peer;
  peer.on("GET", "/in", {.headers = {{"Set-Cookie", "a=1; Secure"}}});
  peer.on("PUT", "/out", {.headers = {{"Set-Cookie", "a=; Max-Age=0"}}});
  const Client client(peer.port());

  client.get("/in").expect_bare(200);
  // The target has to go out byte for byte, with its broken escape and its dot segment left alone.
  client.send({.method = "PUT", .path = "/out?%zz/../", .headers = {{"Transfer-Encoding", "chunked"}}, .body = "text"});

  // Requests count from 0, so this is the PUT.
  const auto request = peer.wait_for_request(1);
  EXPECT_EQ(request.target, "/out?%zz/../");
  EXPECT_EQ(request.header("Cookie"), "a=1");
  EXPECT_FALSE(request.has_header("content-type"));
  EXPECT_EQ(request.body, "text");
  // Max-Age=0 in the second reply has removed the cookie that the PUT still carried.
  EXPECT_EQ(client.cookie_header(), "");
  // Both requests shared one connection.
  EXPECT_EQ(peer.connections(), 1);
}

}  // namespace
}  // namespace velunda::test
