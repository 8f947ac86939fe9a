#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/http/headers.hpp"

namespace velunda::test {

struct RawResponse {
  int status = 0;
  http::Headers headers;
  std::string body;
};

// A blocking TCP connection to 127.0.0.1 that sends exactly what it is told to. It throws, and so fails the test, when
// it cannot connect, when a wait takes more than 20 seconds, or when the server closes before what is awaited.
class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port);
  RawConnection(const RawConnection&) = delete;
  ~RawConnection() { close(); }

  // False if the server has reset the connection.
  bool send(std::string_view bytes);
  bool send_get(std::string_view target, const http::Headers& headers = {});
  void close();

  // Empty once the server has closed.
  std::string read_some();
  std::string read_exactly(std::size_t count);
  std::string read_to_end();

  RawResponse read_head();
  RawResponse read_response();  // with a body of a declared length, or none
  // The next piece of a chunked body; nothing at its end.
  std::optional<std::string> read_chunk();

  // Waits for the server's next move.
  bool closed_by_server() { return input_.empty() && !receive(); }

 private:
  bool receive();
  std::string read_line();

  int socket_;
  std::string input_;
};

}  // namespace velunda::test
