/*
 * Talks to a server over a blocking socket and collects what arrives in `input_`. The readers take
 * from the front of that buffer and call receive() when they need more, so surplus bytes wait for
 * the next reader. Calls must therefore follow the order of the stream: a head, then its body,
 * then the next head.
 */
#include "support/raw_connection.hpp"

#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/core.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/text/text.hpp"

namespace velunda::test {

RawConnection::RawConnection(std::uint16_t port) : socket_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  // With these timeouts a stuck recv or send fails with EAGAIN, which receive() and send() turn
  // into exceptions. They are set before connecting because on Linux the send timeout bounds
  // connect as well.
  const timeval patience{.tv_sec = 20};
  const int on = 1;
  setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
  // Small writes leave at once and are not held back to be joined with later ones.
  setsockopt(socket_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const sockaddr_in address{.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
  if (connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return;
  // Saved first, since closing may change errno. The destructor does not run when a constructor
  // throws, so the socket is closed here.
  const int error = errno;
  close();
  throw std::system_error(error, std::generic_category(), "connect");
}

void RawConnection::close() {
  // The -1 makes a second call do nothing, as when the destructor follows an explicit close.
  if (socket_ >= 0) ::close(std::exchange(socket_, -1));
}

bool RawConnection::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const auto count = ::send(socket_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (count >= 0)
      bytes.remove_prefix(count);
    else if (errno == EAGAIN)
      throw std::runtime_error("the server does not read");
    else if (errno != EINTR)
      return false;
  }
  return true;
}

bool RawConnection::send_get(std::string_view target, const http::Headers& headers) {
  auto head = fmt::format("GET {} HTTP/1.1\r\nhost: localhost\r\n", target);
  for (const auto& [name, value] : headers) head += fmt::format("{}: {}\r\n", name, value);
  return send(head + "\r\n");
}

// True if bytes were added, false if the server closed or the connection broke. An interrupted
// call is repeated.
bool RawConnection::receive() {
  std::array<char, 16384> buffer;
  while (true) {
    const auto count = recv(socket_, buffer.data(), buffer.size(), 0);
    if (count > 0) input_.append(buffer.data(), count);
    if (count >= 0) return count > 0;
    if (errno == EAGAIN) throw std::runtime_error("the server sends nothing after: " + input_.substr(0, 200));
    if (errno != EINTR) return false;
  }
}

// Hands over buffered bytes without waiting; otherwise waits for a single receive.
std::string RawConnection::read_some() {
  if (input_.empty()) receive();
  return std::exchange(input_, {});
}

std::string RawConnection::read_exactly(std::size_t count) {
  while (input_.size() < count)
    if (!receive()) throw std::runtime_error("the server closed after: " + input_.substr(0, 200));
  auto bytes = input_.substr(0, count);
  input_.erase(0, count);
  return bytes;
}

std::string RawConnection::read_to_end() {
  while (receive()) continue;
  return std::exchange(input_, {});
}

std::string RawConnection::read_line() {
  while (!input_.contains("\r\n"))
    if (!receive()) throw std::runtime_error("the server closed after: " + input_.substr(0, 200));
  auto line = read_exactly(input_.find("\r\n"));
  read_exactly(2);
  return line;
}

RawResponse RawConnection::read_head() {
  const auto status_line = read_line();
  if (!status_line.starts_with("HTTP/1.1 ")) throw std::runtime_error("no status line: " + status_line);
  // From "HTTP/1.1 200 OK" this passes " 200 OK" to stoi, which skips the space and stops after
  // 200.
  RawResponse response{.status = std::stoi(status_line.substr(status_line.find(' ')))};
  for (auto line = read_line(); !line.empty(); line = read_line()) {
    const auto colon = line.find(':');
    response.headers.add(line.substr(0, colon), std::string(text::trim(std::string_view(line).substr(colon + 1))));
  }
  return response;
}

RawResponse RawConnection::read_response() {
  auto response = read_head();
  // Without a declared length the body counts as empty, and a chunked one stays unread for
  // read_chunk().
  response.body = read_exactly(std::stoul(std::string(response.headers.get("content-length").value_or("0"))));
  return response;
}

std::optional<std::string> RawConnection::read_chunk() {
  // The size is hexadecimal: "a" announces 10 bytes. What follows them must be a bare line break;
  // "3\r\nabcd\r\n" leaves "d" there and throws. The final chunk of size 0 has its blank line
  // consumed too, before it becomes nullopt.
  auto chunk = read_exactly(std::stoul(read_line(), nullptr, 16));
  if (!read_line().empty()) throw std::runtime_error("a chunk is longer than it says");
  return chunk.empty() ? std::nullopt : std::optional(std::move(chunk));
}

}  // namespace velunda::test
