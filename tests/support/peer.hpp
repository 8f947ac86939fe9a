#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/json.hpp"
#include "support/message.hpp"

namespace velunda::test {

struct PeerRequest : Message {
  std::string method;
  std::string target;  // as sent, with the query

  std::string path() const { return target.substr(0, target.find('?')); }
  Json json() const { return Json::parse(body); }
};

struct Answer {
  int status = 200;
  std::string body;
  Headers headers;
  std::chrono::milliseconds delay{};
  std::optional<std::string> raw;  // sent in place of an HTTP answer, before the connection is closed

  static Answer json(const Json& body, int status = 200);
  static Answer garbage(std::string bytes) { return {.raw = std::move(bytes)}; }
  static Answer hang_up() { return garbage(""); }
  static Answer never() { return {.delay = std::chrono::hours(1)}; }
};

// An outside HTTP/1.1 service that answers as the test tells it to, and remembers what it was asked. It shares no
// code with the server. A request that no route matches gets 404.
//
//   Peer vault;
//   vault.on("POST", "/v1/auth/approle/login", Answer::json({{"auth", {{"client_token", "t"}}}}));
//   env["VAULT_ADDR"] = vault.url();
class Peer {
 public:
  // Runs on the thread of the request's connection.
  using Handler = std::function<Answer(const PeerRequest&)>;

  Peer();
  ~Peer();

  std::uint16_t port() const;
  std::string url(const std::string& path = "") const;

  // A method or path that ends in "*" matches whatever begins like it. The latest matching route answers.
  void on(std::string method, std::string path, Answer answer);
  void on(std::string method, std::string path, Handler handler);

  // In the order of arrival.
  std::vector<PeerRequest> requests() const;
  // The request of that number, counted from 0. Throws if it never comes.
  PeerRequest wait_for_request(std::size_t index = 0) const;
  // How many connections have been accepted.
  std::size_t connections() const;

 private:
  class Service;
  std::unique_ptr<Service> service_;
};

}  // namespace velunda::test
