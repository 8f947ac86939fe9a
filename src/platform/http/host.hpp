#pragma once

#include <string>

#include "platform/http/exchange.hpp"

namespace velunda::http {

// The host that the client asked for, with its port as given: that of Forwarded, else X-Forwarded-Host, else Host.
// It is the client's own word. A request that names none is refused with 400.
struct Host {
  std::string name;
};

template <>
struct Extractor<Host> {
  static Admitted<Host> from(Exchange& exchange);
};

}  // namespace velunda::http
