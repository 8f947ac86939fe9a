#pragma once

#include <string>
#include <string_view>

#include "support/json.hpp"
#include "support/message.hpp"
#include "support/wait.hpp"

namespace velunda::test {

// An answer of the server. Each expectation fails the test at the caller's line, and gives the reply back.
struct Reply : Message {
  int status = 0;       // 0 when no answer came; the body then says why
  std::string request;  // "GET /path", for failure messages

  // Throws if the body is not JSON.
  Json json() const;
  // The value of the Set-Cookie header for that cookie, attributes included, or the empty text.
  std::string set_cookie(std::string_view name) const;

  Reply expect(int expected, Caller caller = Caller::current()) const;
  // The body {"error": message}, as JSON.
  Reply expect_error(int expected, std::string_view message, Caller caller = Caller::current()) const;
  // No body and no content type.
  Reply expect_bare(int expected, Caller caller = Caller::current()) const;
  // Plain text that begins with `prefix`.
  Reply expect_text(int expected, std::string_view prefix, Caller caller = Caller::current()) const;
  // Byte for byte, so the order of members counts.
  Reply expect_body(std::string_view exact, Caller caller = Caller::current()) const;
  // The same JSON value, whatever the order of members.
  Reply expect_json(const Json& value, Caller caller = Caller::current()) const;
  Reply expect_header(std::string_view name, std::string_view value, Caller caller = Caller::current()) const;

 private:
  Reply check(bool met, std::string_view wanted, Caller caller) const;
  std::string describe() const;
};

}  // namespace velunda::test
