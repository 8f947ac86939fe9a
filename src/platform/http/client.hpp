#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/http/headers.hpp"

namespace velunda::http {

// Signs a request with AWS Signature Version 4. The URL's path must already be escaped as that scheme demands.
struct AwsSigV4 {
  std::string access_key;
  std::string secret_key;
  std::string region;
  std::string service = "s3";
};

struct ClientRequest {
  std::string method = "GET";
  std::string url;              // http or https
  std::vector<Header> headers;  // sent in this order, with their names as written
  std::string body;
  async::Duration timeout = std::chrono::seconds(30);  // for the whole exchange
  bool follow_redirects = false;
  bool read_body = true;  // otherwise the exchange ends with the response's head
  std::size_t max_response_size = 64 << 20;
  std::optional<AwsSigV4> aws_sigv4;
  // Asked before each connection about the IP address, in its text form, that it would go to; such a request shares
  // no connection with another. Called on a foreign thread, possibly after `send` has been abandoned.
  std::function<bool(std::string_view address)> allow_address;
};

struct ClientResponse {
  int status = 0;
  Headers headers;
  std::string body;

  bool ok() const { return status >= 200 && status < 300; }
};

struct ClientError {
  enum class Kind { InvalidRequest, AddressRefused, Timeout, TooLarge, Transport };

  Kind kind;
  std::string message;  // quotes no header value, and of the URL at most its host and port
};

inline const std::string& format_as(const ClientError& error) { return error.message; }

// Any response is a success, whatever its status. Certificates are checked against the system's authorities, no proxy
// is used, and connections are kept for later requests. Abandoning the caller ends the exchange.
Task<Result<ClientResponse, ClientError>> send(ClientRequest request);

}  // namespace velunda::http
