/*
 * Talks to the fixture's server through raw sockets, so that the exact bytes of HTTP/1 requests,
 * their splitting and their faults are under the test's control. The paths choose the behaviour of
 * the handler in ServerTest::serve(), and most answers are checked by status, body or by what
 * follows on the connection. read_to_end() and closed_by_server() show that the server closed and
 * sent nothing more.
 */
#include <fmt/core.h>

#include "support/raw_connection.hpp"
#include "unit/platform/http_server_fixture.hpp"

namespace velunda::http {
namespace {

using namespace std::string_literals;
using test::RawConnection;

// Holds just the head; a test appends the chunks and the closing "0\r\n\r\n" itself.
const auto chunked_post = "POST /echo HTTP/1.1\r\ntransfer-encoding: chunked\r\n\r\n"s;

// The length is written as given, whatever is sent afterwards. Text in more has to end with \r\n,
// because the blank line that ends the head follows it directly.
std::string post_head(std::string_view target, std::size_t length, std::string_view more = "") {
  return fmt::format("POST {} HTTP/1.1\r\ncontent-length: {}\r\n{}\r\n", target, length, more);
}

class Http1 : public ServerTest {};

TEST_F(Http1, AnswersPipelinedRequestsInOrderHoweverTheyArrive) {
  start();
  // Covers the places where one request could run into the next: a stray line end after "hello", a
  // chunk extension, the hexadecimal size A for ten bytes, and a trailer. The "GET" before BREW is
  // the three-byte body that /unread ignores; if it were not skipped, the next method would read
  // GETBREW. The host in the absolute target replaces the one in the header.
  const auto requests = "GET /a?b HTTP/1.1\r\nX-Name:  value \r\n\r\n" + post_head("/echo", 5) + "hello\r\n" +
                        chunked_post + "2;x=y\r\nab\r\nA\r\n0123456789\r\n0\r\ntrailer: 1\r\n\r\n" +
                        post_head("/unread", 3) + "GET" + "BREW http://example.org?q HTTP/1.1\r\nhost: other\r\n\r\n";
  // Sends the same bytes whole, one at a time and in sevens, so line ends and chunk sizes are
  // split at different places.
  for (const std::size_t step : {requests.size(), 1UZ, 7UZ}) {
    RawConnection client(port);
    for (std::size_t at = 0; at < requests.size(); at += step) {
      client.send(requests.substr(at, step));
      std::this_thread::yield();
    }
    for (const auto* body : {"GET /a?b|x-name=value", "hello", "ab0123456789", "POST /unread|content-length=3",
                             "BREW /?q|host=example.org"})
      EXPECT_EQ(client.read_response().body, body);
  }
}

TEST_F(Http1, SendsNoBodyWhereThereMayBeNone) {
  start();
  RawConnection client(port);
  client.send("HEAD /large HTTP/1.1\r\n\r\nGET /empty HTTP/1.1\r\nconnection: close\r\n\r\n");
  // HEAD announces the length that GET would have. A body sent by mistake would stand where the
  // next head is read.
  EXPECT_EQ(client.read_head().headers.get("content-length"), std::to_string(large_size));
  const auto empty = client.read_head();
  EXPECT_EQ(empty.status, 204);
  EXPECT_EQ(empty.headers.get("content-length"), std::nullopt);
  EXPECT_TRUE(empty.headers.get("date").value_or("").ends_with(" GMT"));
  EXPECT_EQ(client.read_to_end(), "");
}

// HTTP/1.0 closes by default, so the second request, which does not ask for keep-alive, gets its
// full answer and then the end of the connection.
TEST_F(Http1, KeepsAnHttp10ConnectionOnlyWhenAsked) {
  start();
  RawConnection client(port);
  client.send("GET / HTTP/1.0\r\nconnection: keep-alive\r\n\r\n");
  EXPECT_EQ(client.read_response().headers.get("connection"), "keep-alive");
  client.send("GET /large HTTP/1.0\r\n\r\n");
  EXPECT_EQ(client.read_response().body.size(), large_size);
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(Http1, RefusesBadRequestsAndServesNothingAfterThem) {
  start({.max_head_bytes = 4096});
  // Each line has 6 bytes, so the loop stops at 834 lines or 5004 bytes, above the limit of 4096
  // set here.
  std::string many_fields;
  while (many_fields.size() < 5000) many_fields += "a: b\r\n";
  // Both the decimal length 18446744073709551616 and the chunk size 1 followed by sixteen
  // hexadecimal zeros are 2^64, one more than 64 bits hold. Wrapped around they would read as 0
  // and end the body early. The s suffix keeps the NUL bytes in the literals.
  const std::pair<std::string, int> cases[] = {
      {"\x16\x03\x01\x02\0\x01"s, 400},
      {"GET /\r\n\r\n", 400},
      {"GET / HTTP/3.0\r\n\r\n", 400},
      {"GET a HTTP/1.1\r\n\r\n", 400},
      {"GET / HTTP/1.1\n\n", 400},
      {"GET / HTTP/1.1\r\na : b\r\n\r\n", 400},
      {"GET / HTTP/1.1\r\na: b\0c\r\n\r\n"s, 400},
      {"PRI * HTTP/2.0\r\n\r\nXX\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\ncontent-length: -1\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\ncontent-length: 18446744073709551616\r\n\r\n", 400},
      {post_head("/", 0, "content-length: 1\r\n"), 400},
      {post_head("/", 5, "transfer-encoding: chunked\r\n") + "0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\ntransfer-encoding: chunked\r\ncontent-length: 5\r\n\r\n0\r\n\r\n", 400},
      {"POST / HTTP/1.1\r\ntransfer-encoding: chunked, identity\r\n\r\n", 400},
      {"POST / HTTP/1.0\r\ntransfer-encoding: chunked\r\n\r\n0\r\n\r\n", 400},
      {chunked_post + "zz\r\n", 400},
      {chunked_post + "1\r\nab\r\n0\r\n\r\n", 400},
      {chunked_post + "1\na\r\n0\r\n\r\n", 400},
      {chunked_post + "10000000000000000\r\n\r\n", 400},
      {chunked_post + "1;" + std::string(200'000, 'x'), 400},
      {"GET /" + std::string(200'000, 'x'), 431},
      {"GET / HTTP/1.1\r\n" + many_fields + "\r\n", 431},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request.substr(0, 100));
    RawConnection client(port);
    // If the server went on reading after a refusal, this request would be answered too and
    // read_to_end() would not be empty.
    client.send(request + "GET /smuggled HTTP/1.1\r\n\r\n");
    EXPECT_EQ(client.read_response().status, status);
    EXPECT_EQ(client.read_to_end(), "");
  }
}

TEST_F(Http1, LimitsBodiesAndGetsItsAnswerToAClientThatIsStillSending) {
  start();
  // Splits the body into a chunk of one byte and a chunk with the rest. With body_limit + 1 the
  // second chunk has exactly 1,000,000 bytes and would pass alone, so it is the sum that has to be
  // checked.
  const auto chunks = [](std::size_t size) {
    return fmt::format("{}1\r\nx\r\n{:x}\r\n{}\r\n0\r\n\r\n", chunked_post, size - 1, std::string(size - 1, 'x'));
  };
  // The second case sends no body at all and is refused for its announced length. The last sends 4
  // of 10 bytes, and its handler gives up after 20 ms.
  const std::pair<std::string, int> cases[] = {
      {post_head("/echo", body_limit) + std::string(body_limit, 'x'), 200},
      {post_head("/echo", body_limit + 1), 413},
      {post_head("/echo", large_size) + std::string(large_size, 'x'), 413},
      {post_head("/empty", large_size) + std::string(large_size, 'x'), 204},
      {chunks(body_limit), 200},
      {chunks(body_limit + 1), 413},
      {chunks(large_size), 413},
      {post_head("/hurried", 10) + "half", 408},
  };
  for (const auto& [request, status] : cases) {
    SCOPED_TRACE(request.substr(0, 80));
    RawConnection client(port);
    // The server may have answered long before the client has sent 16 MB, yet sending must succeed
    // and the answer must still be readable.
    EXPECT_TRUE(client.send(request));
    const auto response = client.read_response();
    EXPECT_EQ(response.status, status);
    // In these cases any status but 200 goes with a body that was not read to its end, and such a
    // connection cannot carry another request.
    EXPECT_EQ(response.headers.get("connection") == "close", status != 200);
  }
}

TEST_F(Http1, AsksForABodyOnlyWhenItIsRead) {
  start();
  RawConnection client(port);
  client.send(post_head("/echo", 2, "expect: 100-Continue\r\n"));
  // The handler's read brings out the 100. /empty never reads, so its final status comes first,
  // and the connection closes because the client may or may not send the two bytes.
  EXPECT_EQ(client.read_head().status, 100);
  client.send("hi");
  EXPECT_EQ(client.read_response().body, "hi");

  client.send(post_head("/empty", 2, "expect: 100-continue\r\n"));
  EXPECT_EQ(client.read_head().status, 204);
  EXPECT_TRUE(client.closed_by_server());
}

TEST_F(Http1, AnswersAFaultyHandlerWith500AndGoesOn) {
  start();
  RawConnection client(port);
  // One connection serves the three requests. /split puts a line break into a header value, which
  // must not reach the client as a set-cookie header.
  for (const auto* target : {"/throw", "/split", "/throw"}) {
    client.send_get(target);
    const auto response = client.read_response();
    EXPECT_EQ(response.status, 500);
    EXPECT_EQ(response.headers.get("set-cookie"), std::nullopt);
  }
}

TEST_F(Http1, LetsGoOfClientsThatStall) {
  // Every client meets a different limit: not_reading stops taking its answer, slow never finishes
  // its head, and a third sends nothing and is closed without an answer. patient has sent its head
  // and waits for the gate, so none of the limits may end it.
  start({.head_timeout = 300ms, .idle_timeout = 300ms, .write_timeout = 300ms});
  RawConnection not_reading(port);
  not_reading.send_get("/large");
  RawConnection patient(port);
  patient.send(post_head("/gated/echo", 2));

  RawConnection slow(port);
  slow.send("GET / HTTP/1.1\r\nhost");
  EXPECT_EQ(slow.read_response().status, 408);
  slow.close();
  EXPECT_EQ(RawConnection(port).read_to_end(), "");

  gate.reset();
  patient.send("hi");
  EXPECT_EQ(patient.read_response().body, "hi");
  begin_drain();
  // Reading begins after the drain is over; reading earlier would let the stalled answer go on.
  wait_until([&] { return drained.load(); });
  EXPECT_LT(not_reading.read_to_end().size(), large_size);
}

TEST_F(Http1, FinishesTheHandlersOfVanishedClients) {
  start();
  RawConnection(port).send(post_head("/gated/echo", 10) + "half");
  RawConnection(port).send_get("/gated");
  // Both handlers must have started before the test ends. TearDown() then opens the gate and fails
  // unless they finish, which is the actual check here.
  wait_until([&] { return running == 2; });
  RawConnection(port).send_get("/large");
}

TEST_F(Http1, DrainClosesIdleConnectionsAndFinishesRequests) {
  start();
  RawConnection idle(port);
  idle.send_get("/");
  // Reading the answer first makes this a connection between requests rather than one still being
  // served.
  idle.read_response();
  RawConnection busy(port);
  busy.send("GET /gated HTTP/1.1\r\n\r\nGET /next HTTP/1.1\r\n\r\n");
  wait_until([&] { return running == 1; });

  begin_drain();
  EXPECT_TRUE(idle.closed_by_server());
  EXPECT_THROW(RawConnection{port}, std::system_error);
  EXPECT_FALSE(drained);
  gate.reset();
  EXPECT_EQ(busy.read_response().body, "GET /gated");
  // The pipelined /next had already been sent when the drain began and still gets no answer.
  EXPECT_EQ(busy.read_to_end(), "");
}

TEST_F(Http1, OwnsItsPort) {
  start();
  // The null handler is never called, because listening fails first.
  EXPECT_EQ(Server::listen(port, nullptr).error().message, "Address already in use");
}

}  // namespace
}  // namespace velunda::http
