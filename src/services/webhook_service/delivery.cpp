/*
 * Posts a saved submission to the webhooks that match its workspace and plan, and reports one
 * named outcome for each. The configurations are looked up first; then, one after another, each
 * has its URL checked again, its body built as JSON or XML, its signature added if it has a
 * secret, and its request sent. The time of saving is taken once before the loop, so the endpoints
 * all receive the same value. A failed delivery does not keep the later ones from being tried.
 */
#include "services/webhook_service/delivery.hpp"

#include "domain/webhook_signature.hpp"
#include "platform/http/client.hpp"
#include "platform/pg/pg.hpp"
#include "platform/xml/writer.hpp"
#include "services/webhook_service/checks.hpp"
#include "services/webhook_service/configs.hpp"

namespace velunda::services::webhook_service {
namespace {

using domain::WebhookConfig;
using domain::WebhookResult;

// The waits add up because deliveries run in sequence: three silent endpoints can hold the caller
// for about thirty seconds.
constexpr auto endpoint_timeout = std::chrono::seconds(10);

// Unlike in the API, the members are sorted by name, those of the datoms too.
std::string build_json_payload(const Submission& submission, std::string_view saved_at) {
  auto datoms = json::Value::array();
  // The names bind by position, so they must follow the order of the members in `JsonDatom`. The
  // XML writer below reads the members by name instead.
  for (const auto& [e, a, v, op, tx] : submission.datoms)
    datoms.push_back({{"a", a}, {"e", e}, {"op", op}, {"tx", tx}, {"v", v}});
  return json::to_string(json::Value{{"datoms", std::move(datoms)},
                                     {"fill_id", submission.fill_id},
                                     {"plan_id", submission.plan_id},
                                     {"saved_at", saved_at},
                                     {"workspace_id", submission.workspace_id}});
}

void write_datom(xml::Writer& out, const domain::JsonDatom& datom) {
  out.element("datom", {}, [&] {
    out.text_element("e", {}, datom.e);
    out.text_element("a", {}, datom.a);
    out.text_element("v", {}, datom.v);
    out.text_element("op", {}, datom.op ? "true" : "false");
    out.text_element("tx", {}, datom.tx);
  });
}

std::string build_xml_payload(const Submission& submission, std::string_view saved_at) {
  xml::Writer out;
  out.element("fill", {}, [&] {
    out.text_element("fill_id", {}, submission.fill_id);
    out.text_element("plan_id", {}, submission.plan_id);
    out.text_element("workspace_id", {}, submission.workspace_id.to_string());
    out.text_element("saved_at", {}, saved_at);
    out.element("datoms", {}, [&] {
      for (const auto& datom : submission.datoms) write_datom(out, datom);
    });
  });
  return std::move(out).finish();
}

void add_custom_headers(http::ClientRequest& request, const std::optional<json::Value>& headers) {
  if (!headers || !headers->is_object()) return;
  for (const auto& [name, value] : headers->items()) {
    // `validate_headers` looks at names alone, so a stored value may be a number or an object;
    // such a header is left out without an error. Reserved names are filtered here again, which
    // keeps a stored row from adding a second Content-Type or signature.
    if (value.is_string() && !is_reserved_header(name)) request.headers.push_back({name, value.get<std::string>()});
  }
}

http::ClientRequest build_request(const WebhookConfig& config, const Submission& submission,
                                  std::string_view saved_at) {
  namespace signature = domain::webhook_signature;
  // Whatever is not exactly "xml" goes out as JSON.
  const bool as_xml = config.format == "xml";
  http::ClientRequest request{
      .method = "POST",
      .url = config.url,
      .headers = {{"Content-Type", as_xml ? "application/xml" : "application/json"}},
      .body = as_xml ? build_xml_payload(submission, saved_at) : build_json_payload(submission, saved_at),
      .timeout = endpoint_timeout,
      .read_body = false};
  // The signature covers the finished body, so the body must not change after this step.
  if (!config.secret.empty())
    request.headers.push_back({std::string(signature::header), signature::sign(config.secret, request.body)});
  add_custom_headers(request, config.headers);
  // Asked as it connects, so a name cannot give one address to the check and another to the connection.
  if (!private_targets_allowed()) request.allow_address = is_public_address;
  return request;
}

Task<Result<>> dispatch_single(const WebhookConfig& config, const Submission& submission, std::string_view saved_at) {
  constexpr or_fail refused{"Webhook URL validation failed"};
  // A stored URL has to pass again, so one that was saved while private targets were allowed is
  // refused once they no longer are.
  TRY(validate_webhook_url(config.url) | refused);

  auto sent = co_await http::send(build_request(config, submission, saved_at));
  if (!sent && sent.error().kind == http::ClientError::Kind::AddressRefused)
    co_return ServiceResult<>(invalid_data(std::string(internal_target))) | refused;
  const auto response = TRY(std::move(sent) | or_fail("HTTP error"));
  // The status alone decides: a 204 or a 302 that arrives here counts as delivered, a 404 or a 500
  // does not.
  if (response.status >= 400) co_return fail(fmt::format("HTTP error: {}", response.status));
  co_return ok;
}

WebhookResult result_of(std::string name, const Result<>& outcome) {
  if (outcome) return {.name = std::move(name), .success = true};
  return {.name = std::move(name), .error = outcome.error().message};
}

}  // namespace

Task<std::vector<WebhookResult>> dispatch_fill_save_sync(pg::Transaction& tx, const Submission& submission) {
  const auto configs = co_await tx.attempt([&] {
    return WebhookService::list_active_for_event(tx, submission.workspace_id, "fill_save", submission.plan_id);
  }) | or_fail("Failed to fetch webhook configs");
  // A failed lookup yields a single result under this fixed name. An empty list therefore means
  // that no webhook matched, not that the lookup failed.
  if (!configs) co_return std::vector{result_of("config_lookup", std::unexpected(configs.error()))};

  const auto saved_at = Timestamp::now().to_rfc3339();
  std::vector<WebhookResult> results;
  for (const auto& config : *configs) {
    const auto outcome = co_await dispatch_single(config, submission, saved_at);
    results.push_back(result_of(config.name, outcome));
  }
  co_return results;
}

}  // namespace velunda::services::webhook_service
