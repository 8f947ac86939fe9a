/*
 * Reserves a loopback port by keeping a socket bound to it for the object's life, and finds out by
 * connecting whether anyone listens there. The number is fixed in the constructor, before a child
 * is told of it.
 */
#include "support/port.hpp"

#include <cerrno>
#include <system_error>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace velunda::test {
namespace {

int checked(int result) {
  if (result < 0) throw std::system_error(errno, std::system_category(), "socket");
  return result;
}

int new_socket() { return checked(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

sockaddr_in loopback(std::uint16_t port) {
  return {.sin_family = AF_INET, .sin_port = htons(port), .sin_addr = {htonl(INADDR_LOOPBACK)}};
}

struct Probe {
  ~Probe() { ::close(socket); }

  bool connect(std::uint16_t port) const {
    const auto address = loopback(port);
    return ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  }

  int socket = new_socket();
};

}  // namespace

Port::Port() : socket_(new_socket()) {
  // Port 0 lets the system choose; getsockname then tells which port it was.
  auto address = loopback(0);
  socklen_t size = sizeof address;
  checked(::bind(socket_, reinterpret_cast<sockaddr*>(&address), size));
  checked(::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size));
  number_ = ntohs(address.sin_port);
  // Only now, so that the port was chosen among those that nobody holds.
  const int on = 1;
  checked(::setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on));
}

Port::~Port() { ::close(socket_); }

std::string Port::url() const { return "http://127.0.0.1:" + std::to_string(number_); }

// The socket still belongs to this object, which closes it, so the caller must not.
int Port::listen() const {
  checked(::listen(socket_, SOMAXCONN));
  return socket_;
}

bool Port::is_open() const { return Probe{}.connect(number_); }

bool Port::is_served() const {
  // The kernel completes connections before a server accepts them, so connecting proves little.
  // Ending our side without a request makes a serving process close its own, which poll sees as
  // readable. If that takes over 1000 ms, the answer is false.
  const Probe probe;
  if (!probe.connect(number_)) return false;
  ::shutdown(probe.socket, SHUT_WR);
  pollfd closed{.fd = probe.socket, .events = POLLIN};
  return ::poll(&closed, 1, 1000) == 1;
}

}  // namespace velunda::test
