/*
 * Builds the OpenAPI description of inbound webhooks, in two groups. The first five operations
 * manage the webhooks and ask for a session, while the last is the address to which payloads are
 * posted. The schemas are registered at the end.
 */
#include "domain/inbound_webhook.hpp"
#include "platform/openapi/document.hpp"
#include "routes/inbound_webhook/inbound_webhook.hpp"

namespace velunda::routes::inbound_webhook {

openapi::Document ApiDoc::openapi() {
  using domain::CreateInboundWebhook;
  using domain::InboundWebhook;
  using domain::InboundWebhookResponse;
  using domain::UpdateInboundWebhook;

  openapi::Document doc({"inbound-webhooks", "Inbound webhook endpoints"});
  doc.post("/api/inbound-webhooks", "create_inbound_webhook")
      .security("session")
      .body<CreateInboundWebhook>()
      .answers<InboundWebhook>(201, "Inbound webhook created")
      .answers(400, "Invalid request");
  doc.get("/api/inbound-webhooks", "list_inbound_webhooks")
      .security("session")
      .answers<std::vector<InboundWebhook>>(200, "List of inbound webhooks");
  doc.get("/api/inbound-webhooks/{id}", "get_inbound_webhook")
      .security("session")
      .path<Uuid>("id")
      .answers<InboundWebhook>(200, "Inbound webhook")
      .answers(404, "Not found");
  doc.put("/api/inbound-webhooks/{id}", "update_inbound_webhook")
      .security("session")
      .path<Uuid>("id")
      .body<UpdateInboundWebhook>()
      .answers<InboundWebhook>(200, "Updated")
      .answers(404, "Not found");
  doc.del("/api/inbound-webhooks/{id}", "delete_inbound_webhook")
      .security("session")
      .path<Uuid>("id")
      .answers(204, "Deleted")
      .answers(404, "Not found");
  // Declares no session, unlike the operations above, and lists an invalid signature as its 401.
  // The body is plain JSON without a fixed shape. Creating and updating a fill share one reply
  // type, so 201 or 200 tells which took place.
  doc.post("/api/inbound/{webhook_id}", "receive_webhook")
      .path<Uuid>("webhook_id")
      .body<json::Value>()
      .answers<InboundWebhookResponse>(201, "Fill created")
      .answers<InboundWebhookResponse>(200, "Fill updated")
      .answers(400, "Invalid request")
      .answers(401, "Invalid signature")
      .answers(404, "Webhook not found or inactive");
  // FieldMapping and MatchKeyConfig are not named by an operation above, so they are listed here
  // to get into the document.
  doc.schemas<InboundWebhook, CreateInboundWebhook, UpdateInboundWebhook, domain::FieldMapping, domain::MatchKeyConfig,
              InboundWebhookResponse>();
  return doc;
}

}  // namespace velunda::routes::inbound_webhook
