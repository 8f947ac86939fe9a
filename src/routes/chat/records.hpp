/*
 * Bodies of the chat routes' requests and answers, with a VELUNDA_RECORD line after each struct to
 * name its members for JSON. Snapshots and datoms travel as json::Raw, which chat.cpp fills with
 * text that show has already written.
 */
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "services/chat/turn.hpp"

namespace velunda::routes::chat {

// These routes write the members of a datom in alphabetical order.
struct RawDatom {
  // Borrowed from a draft's datoms, so a RawDatom must not outlive that draft.
  std::string_view a;
  std::string_view e;
  bool op;
  std::string_view tx;
  std::string_view v;
};
VELUNDA_RECORD(RawDatom, SnakeCase, a, e, op, tx, v);

struct StatusResponse {
  // Appears in JSON as hasApiKey, by the CamelCase rule of the record.
  bool has_api_key;
};
VELUNDA_RECORD(StatusResponse, CamelCase, has_api_key);

struct PlanEntry {
  std::string id;
  std::string name;
};
VELUNDA_RECORD(PlanEntry, CamelCase, id, name);

struct PlansResponse {
  std::vector<PlanEntry> plans;
};
VELUNDA_RECORD(PlansResponse, CamelCase, plans);

struct NewPlanResponse {
  std::string plan_id;
  json::Raw raw_datoms;
  json::Raw snapshot;
};
VELUNDA_RECORD(NewPlanResponse, CamelCase, plan_id, raw_datoms, snapshot);

struct LoadPlanRequest {
  std::string plan_id;
};
VELUNDA_RECORD(LoadPlanRequest, CamelCase, plan_id);

struct LoadPlanResponse {
  json::Raw snapshot;
  json::Raw raw_datoms;
};
VELUNDA_RECORD(LoadPlanResponse, CamelCase, snapshot, raw_datoms);

struct SavePlanResponse {
  // Preset and left alone by chat_save_plan, which reports a failed save as an error instead of
  // false.
  bool ok = true;
  std::string plan_id;
};
VELUNDA_RECORD(SavePlanResponse, CamelCase, ok, plan_id);

struct RollbackRequest {
  std::string tx_id;
};
VELUNDA_RECORD(RollbackRequest, CamelCase, tx_id);

using RollbackResponse = LoadPlanResponse;

struct ChatMessageRequest {
  // A conversation is begun from these on each request, and chat.cpp puts only the resulting draft
  // back into the session, so the client has to send along the earlier messages it wants heard.
  std::vector<json::Value> messages;
  std::optional<std::string> api_key;
};
VELUNDA_RECORD(ChatMessageRequest, CamelCase, messages, api_key);

struct ChatResponse {
  std::string message;
  json::Raw snapshot;
  json::Raw raw_datoms;
  std::vector<services::chat::ToolCallRecord> tool_calls;
  std::vector<std::string> tx_ids;
};
VELUNDA_RECORD(ChatResponse, CamelCase, message, snapshot, raw_datoms, tool_calls, tx_ids);

}  // namespace velunda::routes::chat
