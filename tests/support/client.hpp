#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/reply.hpp"

namespace velunda::test {

class Server;

struct Request {
  std::string method = "GET";
  std::string path;  // sent as it stands, with its query
  Headers headers;   // a Cookie header here takes the place of the jar's; "Transfer-Encoding: chunked" is obeyed
  std::optional<std::string> body;
  std::chrono::milliseconds give_up_after = std::chrono::seconds(40);  // longer than the server gives a request
};

struct FormPart {
  std::string name;
  std::string content;
  std::optional<std::string> filename;
  std::optional<std::string> content_type;
};

// A blocking HTTP client that keeps connections and cookies like a browser, but follows no redirect. Any number of
// threads may use it at once. Copies share its cookies.
class Client {
 public:
  // Starts the server at the first request, unless the test has done so.
  explicit Client(Server& server);
  explicit Client(std::uint16_t port);

  Reply get(const std::string& path) const { return send({.path = path}); }
  Reply post(const std::string& path) const { return send({.method = "POST", .path = path}); }
  Reply put(const std::string& path) const { return send({.method = "PUT", .path = path}); }
  Reply del(const std::string& path) const { return send({.method = "DELETE", .path = path}); }

  Reply post(const std::string& path, const Json& body) const { return send_json("POST", path, body.dump()); }
  Reply put(const std::string& path, const Json& body) const { return send_json("PUT", path, body.dump()); }
  Reply patch(const std::string& path, const Json& body) const { return send_json("PATCH", path, body.dump()); }
  Reply del(const std::string& path, const Json& body) const { return send_json("DELETE", path, body.dump()); }

  // Any text, well-formed or not, declared as JSON.
  Reply send_json(const std::string& method, const std::string& path, const std::string& text) const;
  // A POST of multipart/form-data.
  Reply upload(const std::string& path, const std::vector<FormPart>& parts) const;
  Reply send(const Request& request) const;

  // Copies that differ in one thing: `anonymous.with_header("X-API-Key", key).post(...)`.
  Client with_header(std::string name, std::string value) const;
  Client with_http2() const;

  void set_cookie(const std::string& name, const std::string& value) const;
  std::string cookie(const std::string& name) const;  // empty if the jar has none

  // For other kinds of connection that act as this client: the server's port, and the Cookie header's value.
  std::uint16_t port() const { return port_(); }
  std::string cookie_header() const;

 private:
  struct Shared;
  explicit Client(std::function<std::uint16_t()> port);
  Headers headers_for(const Request& request) const;
  void keep_cookies(const Reply& reply) const;

  std::function<std::uint16_t()> port_;
  std::shared_ptr<Shared> shared_;
  Headers headers_;
  bool http2_ = false;
};

// For a path segment or a query value.
std::string url_encode(std::string_view text);

}  // namespace velunda::test
