#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/http/exchange.hpp"
#include "platform/http/query.hpp"
#include "platform/json/read.hpp"
#include "platform/json/write.hpp"

// The parameters that a handler can take, and the values that it can answer with.
namespace velunda::http {

// The next captured segment of the path. A handler takes one for each capture, in the path's order.
template <class T>
struct Path {
  T value;

  const T& operator*() const { return value; }
  const T* operator->() const { return &value; }
};

// The query string as a record.
template <class T>
struct Query {
  T value;

  const T& operator*() const { return value; }
  const T* operator->() const { return &value; }
};

// As a parameter, the request's JSON body; as a result, the response's.
template <class T>
struct Json {
  T value;
  int status = 200;

  T& operator*() { return value; }
  T* operator->() { return &value; }
};

// The request's body as it was sent. It lives as long as the request.
struct RawBody {
  std::string_view bytes;
};

// A multipart/form-data body, to be taken apart with `MultipartReader`. One that could not be read whole is the
// handler's to answer, since other refusals may come first.
struct Multipart {
  std::string boundary;
  Result<std::string_view, BodyError> body;
};

// An answer with an empty body.
struct Status {
  int code;

  bool operator==(const Status&) const = default;
};

inline Response into_response(Response response) { return response; }
inline Response into_response(Status status) { return bare(status.code); }

template <class T>
Response into_response(const Json<T>& reply) {
  return content("application/json", json::to_string(reply.value), reply.status);
}

template <class T, class E>
Response into_response(Result<T, E> result) {
  return result ? into_response(*std::move(result)) : into_response(std::move(result).error());
}

namespace detail {
Admitted<std::string> next_capture(Exchange& exchange);
Admitted<std::string_view> json_body(Exchange& exchange);

std::unexpected<Response> bad_path(std::string_view segment, const Error& error);
std::unexpected<Response> bad_query(const Error& error);
std::unexpected<Response> bad_json(const json::ReadError& error);
}  // namespace detail

template <class T>
struct Extractor<Path<T>> {
  static Admitted<Path<T>> from(Exchange& exchange) {
    const auto segment = TRY_SYNC(detail::next_capture(exchange));
    auto value = read_scalar<T>(segment);
    if (!value) return detail::bad_path(segment, value.error());
    return Path<T>{*std::move(value)};
  }
};

template <class T>
struct Extractor<Query<T>> {
  static Admitted<Query<T>> from(Exchange& exchange) {
    auto value = read_query<T>(exchange.request.query());
    if (!value) return detail::bad_query(value.error());
    return Query<T>{*std::move(value)};
  }
};

template <class T>
struct Extractor<Json<T>> {
  static constexpr bool takes_body = true;

  static Admitted<Json<T>> from(Exchange& exchange) {
    const auto text = TRY_SYNC(detail::json_body(exchange));
    auto value = json::read<T>(text);
    if (!value) return detail::bad_json(value.error());
    return Json<T>{*std::move(value)};
  }
};

template <>
struct Extractor<RawBody> {
  static constexpr bool takes_body = true;
  static Admitted<RawBody> from(Exchange& exchange);
};

template <>
struct Extractor<Multipart> {
  static constexpr bool takes_body = true;
  static Admitted<Multipart> from(Exchange& exchange);
};

}  // namespace velunda::http
