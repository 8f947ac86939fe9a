/*
 * Tests a reply's status, headers and body. Each expectation boils down to one condition and a
 * text of what was wanted, which check() turns into a failure message or a copy of the reply, so
 * that calls can be chained. `caller` is handed on at each step, because a default taken further
 * in would point into this code and not at the test.
 */
#include "support/reply.hpp"

#include <stdexcept>

#include <fmt/format.h>

namespace velunda::test {
namespace {

// The last argument turns exceptions off: bad text gives a discarded value, which callers must
// test for.
Json parse_or_discard(const std::string& text) { return Json::parse(text, nullptr, false); }

// Compares parsed values, so spacing does not count, and text that is not JSON simply does not
// match.
bool holds(const std::string& text, const Json& value) {
  const auto parsed = parse_or_discard(text);
  return !parsed.is_discarded() && parsed == value;
}

}  // namespace

Json Reply::json() const {
  auto value = parse_or_discard(body);
  if (value.is_discarded())
    throw std::runtime_error(fmt::format("{} was answered without JSON: {}", request, describe()));
  return value;
}

std::string Reply::set_cookie(std::string_view name) const {
  // The "=" is part of the prefix, so that "sid" does not find "sid2=x".
  for (const auto& cookie : header_values("set-cookie"))
    if (cookie.starts_with(fmt::format("{}=", name))) return cookie;
  return "";
}

Reply Reply::expect(int expected, Caller caller) const {
  return check(status == expected, std::to_string(expected), caller);
}

Reply Reply::expect_error(int expected, std::string_view message, Caller caller) const {
  const Json error{{"error", message}};
  // The content type must match exactly, without parameters, and the object may hold no other
  // member.
  return check(status == expected && header("content-type") == "application/json" && holds(body, error),
               fmt::format("{} [application/json] {}", expected, error.dump()), caller);
}

Reply Reply::expect_bare(int expected, Caller caller) const {
  // has_header also catches a content type that is present but empty, which header() could not
  // tell from a missing one.
  return check(status == expected && body.empty() && !has_header("content-type"), fmt::format("{} []", expected),
               caller);
}

Reply Reply::expect_text(int expected, std::string_view prefix, Caller caller) const {
  constexpr std::string_view type = "text/plain; charset=utf-8";
  return check(status == expected && header("content-type") == type && body.starts_with(prefix),
               fmt::format("{} [{}] {}...", expected, type, prefix), caller);
}

Reply Reply::expect_body(std::string_view exact, Caller caller) const { return check(body == exact, exact, caller); }

Reply Reply::expect_json(const Json& value, Caller caller) const {
  return check(holds(body, value), value.dump(), caller);
}

Reply Reply::expect_header(std::string_view name, std::string_view value, Caller caller) const {
  // header() gives the empty text for a missing header, so without has_header an expected "" would
  // pass. Only the first value is compared.
  return check(has_header(name) && header(name) == value,
               fmt::format("the header {} to be \"{}\", not \"{}\"", name, value, header(name)), caller);
}

Reply Reply::check(bool met, std::string_view wanted, Caller caller) const {
  if (!met) fail_at(caller, fmt::format("{}\n  expected: {}\n       got: {}", request, wanted, describe()));
  return *this;
}

std::string Reply::describe() const {
  // A missing content type shows as "[]", the form expect_bare uses. The cut at 4096 bytes keeps
  // messages readable.
  return fmt::format("{} [{}] {}", status, header("content-type"), body.substr(0, 4096));
}

}  // namespace velunda::test
