#pragma once

#include <optional>
#include <string>

#include "platform/json/value.hpp"
#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"

namespace velunda::domain {

// An outside endpoint to which a workspace's submissions are delivered.
struct WebhookConfig {
  Uuid id;
  Uuid workspace_id;
  std::string name;
  std::string url;
  std::string format;  // "json" or "xml"
  std::string trigger_event;
  std::optional<json::Value> headers;  // any value is kept; only the texts of an object are sent
  std::optional<Uuid> plan_id;         // nothing for every plan
  std::string secret;                  // drawn by the database, and never renewed
  bool is_active = true;
  Timestamp created_at;
  Timestamp updated_at;
};
VELUNDA_RECORD(WebhookConfig, CamelCase, id, workspace_id, name, url, format, trigger_event, headers, plan_id, secret,
               is_active, created_at, updated_at);

struct CreateWebhookConfig {
  std::string name;
  std::string url;
  std::string format;
  std::optional<json::Value> headers;
  std::optional<std::string> plan_id;  // empty for every plan
};
VELUNDA_RECORD(CreateWebhookConfig, CamelCase, name, url, format, headers, (plan_id, .defaulted = true));

// What is absent keeps its value.
struct UpdateWebhookConfig {
  std::optional<std::string> name;
  std::optional<std::string> url;
  std::optional<std::string> format;
  std::optional<json::Value> headers;
  std::optional<std::string> plan_id;  // empty for every plan
};
VELUNDA_RECORD(UpdateWebhookConfig, CamelCase, name, url, format, headers, plan_id);

}  // namespace velunda::domain
