#pragma once

#include <cstdint>
#include <string>

namespace velunda::test {

// A loopback port that the system gives to nobody else while this object lives. A child can listen on it (with
// SO_REUSEADDR, as servers do); until one does, connections are refused.
class Port {
 public:
  Port();
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
  ~Port();

  std::uint16_t number() const { return number_; }
  std::string url() const;  // "http://127.0.0.1:<number>"

  // Listens here, and gives the socket to accept on.
  int listen() const;

  // Whether something listens here.
  bool is_open() const;
  // Whether that something has also begun to serve: it closes a connection on which no request comes.
  bool is_served() const;

 private:
  int socket_;
  std::uint16_t number_ = 0;
};

}  // namespace velunda::test
