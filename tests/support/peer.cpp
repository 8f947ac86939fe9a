/*
 * Runs a small HTTP/1.1 server inside the test process. One thread accepts connections, and each
 * connection gets a thread that reads a request, records it, picks a route and writes the answer,
 * over and over. `mutex` guards the routes, requests and sockets, which the test's own thread uses
 * too. A connection ends by throwing Closed, from whatever depth.
 */
#include "support/peer.hpp"

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <ranges>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/port.hpp"
#include "support/wait.hpp"

namespace velunda::test {
namespace {

struct Closed {};

// One accepted connection. Throws Closed when the other side has gone.
class Wire {
 public:
  explicit Wire(int socket) : socket_(socket) {}

  PeerRequest read_request() {
    PeerRequest request;
    std::istringstream(read_line()) >> request.method >> request.target;
    for (auto line = read_line(); !line.empty(); line = read_line()) request.add_header_line(line);
    // This must precede the body: a client that sent Expect may hold the body back until it is
    // told to continue.
    if (request.has_header("expect")) write("HTTP/1.1 100 Continue\r\n\r\n");
    if (request.has_header("transfer-encoding")) request.body = read_chunks();
    if (request.has_header("content-length")) request.body = read(std::stoul(request.header("content-length")));
    return request;
  }

  void write(std::string_view bytes) const {
    while (!bytes.empty()) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a broken
      // connection into an error, where SIGPIPE would end the whole test process.
      const auto sent = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent < 0) throw Closed{};
      bytes.remove_prefix(sent);
    }
  }

 private:
  std::string read_chunks() {
    std::string body;
    // The step's read_line takes the line break after each chunk. "3\r\nabc\r\n0\r\n\r\n" reads 3,
    // "abc", a break, 0, nothing, and the last blank line; only then is the size tested and found
    // to be 0.
    for (std::size_t size = 1; size != 0; read_line()) {
      size = std::stoul(read_line(), nullptr, 16);
      body += read(size);
    }
    return body;
  }

  std::string read_line() {
    while (!buffer_.contains("\r\n")) receive();
    auto line = read(buffer_.find("\r\n"));
    read(2);
    return line;
  }

  // Surplus bytes stay in the buffer for the next read, since one recv can bring the end of one
  // request and the start of another.
  std::string read(std::size_t size) {
    while (buffer_.size() < size) receive();
    auto bytes = buffer_.substr(0, size);
    buffer_.erase(0, size);
    return bytes;
  }

  void receive() {
    char bytes[16384];
    const auto size = ::recv(socket_, bytes, sizeof bytes, 0);
    if (size <= 0) throw Closed{};
    buffer_.append(bytes, size);
  }

  int socket_;
  std::string buffer_;
};

std::string render(const Answer& answer, bool with_body) {
  // The length is that of the full body even when the body is left out, as in an answer to HEAD.
  auto text = fmt::format("HTTP/1.1 {} \r\nContent-Length: {}\r\n", answer.status, answer.body.size());
  for (const auto& [name, value] : answer.headers) text += fmt::format("{}: {}\r\n", name, value);
  return text + "\r\n" + (with_body ? answer.body : "");
}

bool matches(std::string_view pattern, std::string_view text) {
  return pattern.ends_with('*') ? text.starts_with(pattern.substr(0, pattern.size() - 1)) : text == pattern;
}

struct Route {
  std::string method;
  std::string path;
  Peer::Handler handler;
};

}  // namespace

class Peer::Service {
 public:
  // The order matters. Setting the flag under the lock keeps a delayed answer from missing the
  // wake-up. Shutting the listener down ends accept_all, and once that thread is joined nothing
  // adds to `sockets` or `threads_`. Shutting the sockets down wakes blocked reads, and clearing
  // `threads_` joins the threads. The sockets are closed last, so that no thread is left to use a
  // descriptor number that the system has given out again.
  ~Service() {
    {
      const std::lock_guard lock(mutex);
      stopping_ = true;
    }
    stopped_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    acceptor_.join();
    for (const int socket : sockets) ::shutdown(socket, SHUT_RDWR);
    threads_.clear();
    for (const int socket : sockets) ::close(socket);
  }

  Port port;
  std::mutex mutex;
  std::vector<Route> routes;
  std::vector<PeerRequest> requests;
  std::vector<int> sockets;

 private:
  void accept_all() {
    for (;;) {
      const int socket = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      // These two errors concern a single attempt. Any other, such as the one after the
      // destructor's shutdown, ends the thread.
      if (socket < 0 && (errno == EINTR || errno == ECONNABORTED)) continue;
      if (socket < 0) return;
      const std::lock_guard lock(mutex);
      sockets.push_back(socket);
      threads_.emplace_back([this, socket] { serve(socket); });
    }
  }

  // Closed ends the loop. The socket is then only shut down, because its number stays in `sockets`
  // until the destructor closes it.
  void serve(int socket) {
    try {
      for (Wire wire(socket);;) exchange(wire);
    } catch (const Closed&) {
      ::shutdown(socket, SHUT_RDWR);
    }
  }

  void exchange(Wire& wire) {
    const auto request = wire.read_request();
    // record_and_route returns a copy of the handler and releases the lock, so a handler may
    // itself call on() or requests().
    const auto answer = record_and_route(request)(request);
    // Waits out the delay, but gives up as soon as the service stops. The lock is released during
    // the wait and again before the write.
    if (std::unique_lock lock(mutex); stopped_.wait_for(lock, answer.delay, [this] { return stopping_; }))
      throw Closed{};
    // An empty `raw` writes nothing, so the client sees only the close.
    wire.write(answer.raw.value_or(render(answer, request.method != "HEAD")));
    if (answer.raw) throw Closed{};
  }

  Handler record_and_route(const PeerRequest& request) {
    const std::lock_guard lock(mutex);
    requests.push_back(request);
    // Searching from the back lets a test override an earlier route. The query takes no part in
    // the match.
    for (const auto& route : std::views::reverse(routes))
      if (matches(route.method, request.method) && matches(route.path, request.path())) return route.handler;
    return [](const PeerRequest&) { return Answer{.status = 404}; };
  }

  bool stopping_ = false;
  std::condition_variable stopped_;
  std::vector<std::jthread> threads_;
  int listener_ = port.listen();
  // Declared last because its thread starts at once and uses the members above. Likewise
  // `listener_` needs `port` to be built first.
  std::jthread acceptor_{[this] { accept_all(); }};
};

Answer Answer::json(const Json& body, int status) {
  return {.status = status, .body = body.dump(), .headers = {{"Content-Type", "application/json"}}};
}

Peer::Peer() : service_(std::make_unique<Service>()) {}
Peer::~Peer() = default;

std::uint16_t Peer::port() const { return service_->port.number(); }
std::string Peer::url(const std::string& path) const { return service_->port.url() + path; }

void Peer::on(std::string method, std::string path, Answer answer) {
  on(std::move(method), std::move(path), [answer = std::move(answer)](const PeerRequest&) { return answer; });
}

void Peer::on(std::string method, std::string path, Handler handler) {
  const std::lock_guard lock(service_->mutex);
  service_->routes.push_back({std::move(method), std::move(path), std::move(handler)});
}

std::vector<PeerRequest> Peer::requests() const {
  const std::lock_guard lock(service_->mutex);
  return service_->requests;
}

// Requests are only ever appended, so the index is still valid after the wait.
PeerRequest Peer::wait_for_request(std::size_t index) const {
  if (!wait_until([&] { return requests().size() > index; }))
    throw std::runtime_error(fmt::format("The peer never got request {}", index));
  return requests()[index];
}

std::size_t Peer::connections() const {
  const std::lock_guard lock(service_->mutex);
  // Counts closed connections too, as sockets are not taken off the list.
  return service_->sockets.size();
}

}  // namespace velunda::test
