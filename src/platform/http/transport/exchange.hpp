#pragma once

#include <string_view>

#include "platform/http/message.hpp"

// What HTTP/1.1 and HTTP/2 do alike between a request and its response.
namespace velunda::http::transport {

// Asks the service. An exception, or a response that cannot be put on the wire, is logged and becomes a 500.
Task<Response> answer(const Service& service, Request& request);

// Runs the response's stream until it ends or `client_gone` does. True if it reached its end.
Task<bool> run_stream(Response& response, BodyStream& body, Task<> client_gone);

bool expects_continue(const Request& request);

inline bool allows_body(int status) { return status >= 200 && status != 204 && status != 304; }

// Whether only the transport may write this field, so that a response's own is left out.
bool is_transport_field(std::string_view name);

// The value of the date field; valid until this thread asks again.
std::string_view current_date();

}  // namespace velunda::http::transport
