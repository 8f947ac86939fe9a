#pragma once

#include <any>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/cookies.hpp"
#include "platform/http/message.hpp"

namespace velunda::http {

// One request on its way from the router to a handler's parameters.
struct Exchange {
  Request& request;
  std::any state;                          // what the application shares between its handlers
  std::vector<std::string_view> captures;  // the path's captured segments that no parameter has taken yet, as sent
  std::size_t body_limit = 0;
  Cookies cookies{request.headers};
  std::any caller;                      // whom the route's guard admitted
  Result<std::string, BodyError> body;  // read only for a handler that takes it
};

// What an extractor or a guard gives: a value, or the answer that refuses the request.
template <class T = void>
using Admitted = Result<T, Response>;

inline std::unexpected<Response> refuse(Response response) { return std::unexpected(std::move(response)); }

// Specialised for each type that a handler may take as a parameter:
//
//   static Admitted<T> from(Exchange&);       // or std::reference_wrapper<T>, for a parameter taken by reference
//   static constexpr bool takes_body = true;  // only if `from` looks at `Exchange::body`
template <class T>
struct Extractor;

template <>
struct Extractor<Request> {
  static Admitted<std::reference_wrapper<const Request>> from(Exchange& exchange) { return exchange.request; }
};

template <>
struct Extractor<Cookies> {
  static Admitted<std::reference_wrapper<Cookies>> from(Exchange& exchange) { return exchange.cookies; }
};

}  // namespace velunda::http
