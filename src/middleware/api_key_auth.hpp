#pragma once

#include "platform/http/exchange.hpp"
#include "services/api_key_service.hpp"

namespace velunda::middleware {

// The guard of the routes that outside systems call with an X-API-Key header.
Task<http::Admitted<>> require_api_key(http::Exchange& exchange);

}  // namespace velunda::middleware

template <>
struct velunda::http::Extractor<velunda::services::ApiKeyContext> {
  static Admitted<services::ApiKeyContext> from(Exchange& exchange) {
    return std::any_cast<services::ApiKeyContext>(exchange.caller);
  }
};
