/*
 * Builds the OpenAPI description of the webhook endpoints, one operation at a time, and then
 * registers the schemas that their bodies use. It is written by hand beside the router, so a
 * changed route, status or body type has to be changed here as well. Paths take the {id} form
 * here, while the router and the summaries write :id.
 */
#include "domain/webhook.hpp"
#include "platform/openapi/document.hpp"
#include "routes/webhook/webhook.hpp"

namespace velunda::routes::webhook {
namespace {

using domain::CreateWebhookConfig;
using domain::UpdateWebhookConfig;
using domain::WebhookConfig;

// Adds what the operations on a single webhook share, and returns the same operation so that the
// caller can go on chaining.
openapi::Operation& by_id(openapi::Operation& operation) {
  return operation.path<Uuid>("id", "Webhook config ID").answers(404, "Not found");
}

}  // namespace

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"webhooks", "Webhook configuration endpoints"});
  doc.post("/api/webhooks", "create_webhook")
      .summary("POST /api/webhooks")
      .body<CreateWebhookConfig>()
      .answers<WebhookConfig>(201, "Webhook created")
      .answers(400, "Invalid request");
  doc.get("/api/webhooks", "list_webhooks")
      .summary("GET /api/webhooks")
      .answers<std::vector<WebhookConfig>>(200, "List of webhooks");
  by_id(doc.get("/api/webhooks/{id}", "get_webhook"))
      .summary("GET /api/webhooks/:id")
      .answers<WebhookConfig>(200, "Webhook config");
  by_id(doc.put("/api/webhooks/{id}", "update_webhook"))
      .summary("PUT /api/webhooks/:id")
      .body<UpdateWebhookConfig>()
      .answers<WebhookConfig>(200, "Webhook updated");
  // A deletion answers 204, which has no body, so no type is given.
  by_id(doc.del("/api/webhooks/{id}", "delete_webhook"))
      .summary("DELETE /api/webhooks/:id")
      .answers(204, "Webhook deleted");
  by_id(doc.patch("/api/webhooks/{id}/deactivate", "deactivate_webhook"))
      .summary("PATCH /api/webhooks/:id/deactivate")
      .answers<WebhookConfig>(200, "Webhook deactivated");
  doc.schemas<WebhookConfig, CreateWebhookConfig, UpdateWebhookConfig>();
  return doc;
}

}  // namespace velunda::routes::webhook
