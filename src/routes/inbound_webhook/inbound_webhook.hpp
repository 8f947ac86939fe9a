#pragma once

#include "routes/module.hpp"

// Inbound webhooks, whose records are in domain/inbound_webhook.hpp.
namespace velunda::routes::inbound_webhook {

// Their management, open to every member of the workspace.
http::Router crud_routes();

// Public: the webhook's id and the signature over the body are the only credentials.
http::Router receiver_routes();

struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::inbound_webhook
