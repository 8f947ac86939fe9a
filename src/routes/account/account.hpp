/*
 * Declares the records that the account, consent and workspace-settings handlers read from rows or
 * exchange as JSON, and the functions that supply their routes. Each struct is followed by a
 * VELUNDA_RECORD line that repeats its fields, so the two must change together. Several structs
 * are row types whose fields stand in the same order as the columns of their SELECT, and
 * `AccountExport` gathers those into one document.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/json/value.hpp"
#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"
#include "routes/module.hpp"

// What a person may see and have done about their own data, and the workspace's settings that bear on it.
namespace velunda::routes::account {

// One row of `fetch_workspaces`, used in both the profile and the export: a field added here shows
// up in both and needs its column in that query.
struct WorkspaceMembership {
  Uuid workspace_id;
  std::string workspace_name;
  std::string role;  // empty if there is none
  std::string status;
};
VELUNDA_RECORD(WorkspaceMembership, SnakeCase, workspace_id, workspace_name, role, status);

// Filled step by step by `get_profile`, since the schedule is computed and the workspaces come
// from a second query.
struct AccountProfile {
  Uuid id;
  std::string email;
  std::optional<std::string> name;
  Timestamp created_at;
  // Set while a deletion is pending; cancelling clears it.
  std::optional<Timestamp> deletion_requested_at;
  // Derived from the field above, and set exactly when that one is.
  std::optional<Timestamp> deletion_scheduled_for;
  std::vector<WorkspaceMembership> workspaces;
};
VELUNDA_RECORD(AccountProfile, SnakeCase, id, email, name, created_at, deletion_requested_at, deletion_scheduled_for,
               workspaces);

struct AccountExportInfo {
  Uuid id;
  std::string email;
  std::optional<std::string> name;
  Timestamp created_at;
};
VELUNDA_RECORD(AccountExportInfo, SnakeCase, id, email, name, created_at);

// One fill created by the account. `plan_id` is the strip's `parent_id`, renamed in the query.
struct FillExportEntry {
  std::string id;
  std::optional<std::string> plan_id;
  std::optional<std::string> status;
  Timestamp created_at;
  std::optional<Timestamp> updated_at;
};
VELUNDA_RECORD(FillExportEntry, SnakeCase, id, plan_id, status, created_at, updated_at);

struct ConsentRecordExport {
  std::string fill_id;
  std::string consent_text_snapshot;
  Timestamp consented_at;
  // Empty while the consent stands.
  std::optional<Timestamp> withdrawn_at;
};
VELUNDA_RECORD(ConsentRecordExport, SnakeCase, fill_id, consent_text_snapshot, consented_at, withdrawn_at);

struct AuditLogExport {
  std::string action;
  std::optional<std::string> resource;
  // Has three states: true, false, and none when the log entry records no result.
  std::optional<bool> result;
  std::optional<json::Value> metadata;
  Timestamp created_at;
};
VELUNDA_RECORD(AuditLogExport, SnakeCase, action, resource, result, metadata, created_at);

struct AccountExport {
  AccountExportInfo account;
  std::vector<WorkspaceMembership> workspaces;
  std::vector<FillExportEntry> fills;
  std::vector<ConsentRecordExport> consent_records;
  std::vector<AuditLogExport> audit_log;
};
VELUNDA_RECORD(AccountExport, SnakeCase, account, workspaces, fills, consent_records, audit_log);

// Carries the date as RFC 3339 text formatted by the handler, while the profile's field of the
// same name is a `Timestamp`.
struct DeletionResponse {
  std::string deletion_scheduled_for;
};
VELUNDA_RECORD(DeletionResponse, SnakeCase, deletion_scheduled_for);

// Holds the text alone; the plan it belongs to is named in the path.
struct ConsentTextRequest {
  std::string consent_text;
};
VELUNDA_RECORD(ConsentTextRequest, SnakeCase, consent_text);

struct ConsentWithdrawResponse {
  Timestamp withdrawn_at;
};
VELUNDA_RECORD(ConsentWithdrawResponse, SnakeCase, withdrawn_at);

// Both the answer when reading and the body when updating, so what was read can be sent back. An
// empty value is passed to the settings service as it is, and a negative one is refused by the
// handler.
struct RetentionSettings {
  std::optional<std::int32_t> fill_retention_days;
};
VELUNDA_RECORD(RetentionSettings, SnakeCase, fill_retention_days);

struct LanguageSettings {
  std::optional<std::string> default_language;
};
VELUNDA_RECORD(LanguageSettings, SnakeCase, default_language);

// These two act on the session's account, in all its workspaces.
http::Router routes();
http::Router withdrawal_routes();

// These act on the session's current workspace.
http::Router plan_consent_routes();

// Describes the routes of all three functions above in one document.
struct ApiDoc {
  static openapi::Document openapi();
};

}  // namespace velunda::routes::account
