/*
 * Takes a signed JSON payload from an outside sender and writes its values into a fill of the
 * webhook's plan. The webhook row is loaded first, because it holds the secret for the signature
 * check, the workspace for the transaction, and the mappings. A Resolver then pairs payload values
 * with plan fields, and hold_target looks for an existing fill by fill id, case number and match
 * key, in that order. What it finds, or the lack of it, goes to write_and_commit, which ends the
 * transaction. The sender gets 201 for a created fill and 200 for an existing one.
 */
#include "domain/inbound_webhook.hpp"
#include "domain/webhook_signature.hpp"
#include "platform/async/runtime.hpp"
#include "platform/pg/json.hpp"
#include "platform/text/text.hpp"
#include "routes/inbound_webhook/inbound_webhook.hpp"
#include "routes/prelude.hpp"
#include "services/fill_service/outside_write.hpp"

namespace velunda::routes::inbound_webhook {
namespace {

namespace fills = services::fill_service;
using domain::InboundWebhook;
using domain::InboundWebhookResponse;
using Target = std::optional<fills::TargetFill>;

// One text for an unknown id and for a webhook that is switched off, so the answer doesn't tell
// them apart.
constexpr std::string_view no_such_webhook = "Webhook not found or inactive";

// Nothing looks into a body before its signature has been found good.
AppResult<json::Value> read_signed_payload(const InboundWebhook& webhook, const http::Headers& headers,
                                           std::string_view body) {
  // A missing header gets the same answer as a wrong signature, while one that can't be read as
  // ASCII is a bad request. The signature covers the bytes as they were sent, so verify must be
  // given the raw body and not a payload that was parsed and written out again.
  const auto signature_header = text::ascii_lower(domain::webhook_signature::header);
  if (!headers.get(signature_header)) return forbidden("Invalid signature");
  const auto signature = TRY_SYNC(headers.get_ascii(signature_header) | or_bad_request("Invalid signature header"));
  if (!domain::webhook_signature::verify(webhook.secret, body, signature)) return forbidden("Invalid signature");
  return json::parse(body) | or_invalid("Invalid JSON");
}

// The stored value is already parsed, but json::read takes text, so it is written out and read
// again as T.
template <class T>
Result<T, json::ReadError> decode(const json::Value& stored) {
  return json::read<T>(json::to_string(stored));
}

// Null if there is no such member. Arrays are never entered.
const json::Value* extract_nested(const json::Value& payload, std::string_view dotted_key) {
  // Goes one level down for each part of the key. With the payload {"client": {"name": "Ann"}},
  // "client.name" steps to the client object and then to "Ann", while "client.age" ends with null
  // at the second step.
  const json::Value* value = &payload;
  for (const auto name : text::split(dotted_key, '.')) {
    const auto member = value->find(name);
    if (member == value->end()) return nullptr;
    value = &*member;
  }
  return value;
}

// Pairs the payload's values with the plan's fields.
struct Resolver {
  // Held by reference, so the payload must outlive the resolver.
  const json::Value& payload;
  domain::ViewMap<const domain::PlanField*> fields_by_label;

  // Nothing unless both the key and the label are found.
  std::optional<fills::FieldValue> resolve(std::string_view key, std::string_view label) const {
    // A member that holds a JSON null still counts as found, since the test below is on the
    // pointer and not on the value. The lookup returns a pointer to a map entry that is itself a
    // pointer, hence the double dereference.
    const auto* value = extract_nested(payload, key);
    const auto* field = domain::lookup(fields_by_label, label);
    if (value == nullptr || field == nullptr) return std::nullopt;
    return fills::FieldValue{**field, *value};
  }

  // Mappings that don't resolve are dropped without an error, and the rest keep their order. If
  // two mappings name the same label, both values are passed on.
  std::vector<fills::FieldValue> resolve(std::span<const domain::FieldMapping> mappings) const {
    std::vector<fills::FieldValue> values;
    for (const auto& [key, label] : mappings)
      if (const auto value = resolve(key, label)) values.push_back(*value);
    return values;
  }
};

Task<AppResult<Target>> hold_matching_fill(pg::Transaction& tx, const InboundWebhook& webhook,
                                           const fills::TargetPlan& plan, const Resolver& resolver) {
  // No match key, or a payload that lacks its value, means there is nothing to search by. Both
  // cases return before the lock is taken, so such requests don't wait for one another here.
  if (!webhook.match_key) co_return std::nullopt;
  const auto key = TRY(decode<domain::MatchKeyConfig>(*webhook.match_key) | or_internal("Corrupt match_key config"));
  const auto wanted = resolver.resolve(key.external_key, key.plan_field_label);
  if (!wanted) co_return std::nullopt;

  // Searches take turns, so that a sender's retry finds the fill that its first request is still creating.
  TRY(co_await tx.fetch_optional<Uuid>(
          "SELECT id FROM inbound_webhooks WHERE id = $1 AND workspace_id = $2 FOR NO KEY UPDATE", webhook.id,
          webhook.workspace_id) |
      or_not_found(no_such_webhook));
  // Searched with the webhook's row locked. The lock lasts until write_and_commit ends the
  // transaction, so of two equal deliveries the second searches after the first has finished.
  co_return co_await fills::hold_fill_by_field_value(tx, plan, *wanted);
}

// A name that finds no fill of the plan is passed over.
Task<AppResult<Target>> hold_target(pg::Transaction& tx, const InboundWebhook& webhook, const fills::TargetPlan& plan,
                                    const Resolver& resolver) {
  // The first name that finds a fill wins. If fillId finds nothing and caseNumber finds a fill,
  // that fill is taken and the match key isn't tried.
  if (const auto id = json::string_at(resolver.payload, "fillId")) {
    auto fill = TRY(co_await fills::hold_plan_fill(tx, plan, *id));
    if (fill) co_return fill;
  }
  if (const auto case_number = json::string_at(resolver.payload, "caseNumber")) {
    auto fill = TRY(co_await fills::hold_fill_by_case_number(tx, plan, *case_number));
    if (fill) co_return fill;
  }
  co_return co_await hold_matching_fill(tx, webhook, plan, resolver);
}

Task<AppResult<fills::WrittenFill>> write_payload(AppState& state, const InboundWebhook& webhook,
                                                  const json::Value& payload) {
  // The sender has no session, so the workspace comes from the webhook's own row.
  auto tx = TRY(co_await begin_with_rls(state.db, webhook.workspace_id));
  const auto mappings =
      TRY(decode<std::vector<domain::FieldMapping>>(webhook.field_mappings) | or_internal("Corrupt field_mappings"));
  const auto plan = TRY(co_await fills::read_target_plan(tx, webhook.workspace_id, webhook.plan_id));
  const Resolver resolver{payload, plan.structure.fields_by_label()};
  const auto values = resolver.resolve(mappings);
  // Decided before a target is looked for, so a payload that matches no mapping can't create an
  // empty fill.
  if (values.empty()) co_return bad_request("No fields could be resolved from payload");

  const auto fill = TRY(co_await hold_target(tx, webhook, plan, resolver));
  // The insert below may meet an account that an earlier delivery has already made, which ON
  // CONFLICT DO NOTHING lets pass. It is left out when a fill was found, since no creator is
  // needed then.
  const auto actor = services::Author::webhook();
  // A new fill's creator must be an account. This one has no way to log in, and is a member of no workspace.
  if (!fill)
    tx.defer("INSERT INTO account (id, name, email) VALUES ($1, 'Webhook', $2) ON CONFLICT DO NOTHING",
             actor.account_id, actor.email);
  co_return co_await fills::write_and_commit(tx, {plan, fill, values, actor, "inbound_webhook"});
}

Task<AppResult<http::Response>> receive_webhook(AppState& state, Path<Uuid> webhook_id, const http::Request& request,
                                                http::RawBody body) {
  // The size decides how computing_if_large runs the two heavy steps: the UTF-8 check, and the
  // signature check together with the parse.
  const auto size = body.bytes.size();
  if (!co_await async::computing_if_large(size, [&] { return text::is_utf8(body.bytes); }))
    co_return http::plain_text(400, "Request body didn't contain valid UTF-8");

  // On the owner's pool, since it is the webhook that tells the workspace.
  const auto webhook = TRY(co_await state.admin_db.fetch_optional<InboundWebhook>(
                               "SELECT * FROM inbound_webhooks WHERE id = $1 AND is_active = true", *webhook_id) |
                           or_not_found(no_such_webhook));
  // The lambda refers to locals of this coroutine, which waits here until the work is done.
  const auto payload = TRY(co_await async::computing_if_large(
      size, [&] { return read_signed_payload(webhook, request.headers, body.bytes); }));

  const auto fill = TRY(co_await write_payload(state, webhook, payload));
  co_return into_response(
      Json{InboundWebhookResponse{fill.id, fill.case_number, fill.created}, fill.created ? 201 : 200});
}

}  // namespace

http::Router receiver_routes() { return http::Router().post("/api/inbound/:webhook_id", receive_webhook); }

}  // namespace velunda::routes::inbound_webhook
