#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/json/read.hpp"
#include "platform/json/value.hpp"

// An inbound webhook lets an outside system push signed JSON documents into the fills of one plan.
namespace velunda::domain {

// Where a value of the document goes. The key has dots between the names of nested members.
struct FieldMapping {
  std::string external_key;
  std::string plan_field_label;
};
VELUNDA_RECORD(FieldMapping, CamelCase, external_key, plan_field_label);

// A document belongs to the fill whose field of this label holds the value under this key.
struct MatchKeyConfig {
  std::string external_key;
  std::string plan_field_label;
};
VELUNDA_RECORD(MatchKeyConfig, CamelCase, external_key, plan_field_label);

// Only the receiver decodes the two JSON columns, so that a damaged one can still be seen and replaced.
struct InboundWebhook {
  Uuid id;
  Uuid workspace_id;
  std::string name;
  std::string plan_id;
  std::string secret;
  json::Value field_mappings;
  std::optional<json::Value> match_key;
  bool is_active = true;
  Timestamp created_at;
  Timestamp updated_at;
};
VELUNDA_RECORD(InboundWebhook, CamelCase, id, workspace_id, name, plan_id, secret, field_mappings, match_key, is_active,
               created_at, updated_at);

struct CreateInboundWebhook {
  std::string name;
  std::string plan_id;
  std::vector<FieldMapping> field_mappings;
  std::optional<MatchKeyConfig> match_key;
};
VELUNDA_RECORD(CreateInboundWebhook, CamelCase, name, plan_id, field_mappings, (match_key, .defaulted = true));

// Absent keeps the match key, and null removes it.
using MatchKeyChange = std::optional<std::optional<MatchKeyConfig>>;

inline json::Status read_json(const json::Node& node, MatchKeyChange& change) {
  change = std::make_optional<std::optional<MatchKeyConfig>>();
  return node.read(*change);
}

struct UpdateInboundWebhook {
  std::optional<std::string> name;
  std::optional<std::string> plan_id;
  std::optional<std::vector<FieldMapping>> field_mappings;
  MatchKeyChange match_key;
};
VELUNDA_RECORD(UpdateInboundWebhook, CamelCase, name, plan_id, field_mappings, match_key);

struct InboundWebhookResponse {
  std::string fill_id;
  std::string case_number;
  bool created = false;
};
VELUNDA_RECORD(InboundWebhookResponse, CamelCase, fill_id, case_number, created);

}  // namespace velunda::domain
