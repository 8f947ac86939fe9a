/*
 * Builds the OpenAPI description of the account, consent and workspace-settings routes. The
 * entries are written by hand and repeat the paths and handler names of the routers, with `{id}`
 * where those have `:id`, so a route that changes there must change here too. Operations name
 * their body and answer records, and the last step enters these as schemas.
 */
#include "platform/openapi/document.hpp"
#include "routes/account/account.hpp"

namespace velunda::routes::account {

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"account", "Account management and GDPR endpoints"});
  doc.get("/api/account/profile", "get_profile")
      .answers<AccountProfile>(200, "Account profile")
      .answers(401, "Unauthorized");
  doc.post("/api/account/delete", "request_deletion")
      .answers<DeletionResponse>(200, "Deletion scheduled")
      .answers(409, "Deletion already pending");
  doc.post("/api/account/cancel-deletion", "cancel_deletion")
      .answers(200, "Deletion cancelled")
      .answers(410, "Deletion already in progress or completed");
  doc.get("/api/account/export", "export_data").answers<AccountExport>(200, "Full data export");
  // The name given to `path` has to be the one in braces in the address.
  doc.put("/api/form-plans/{id}/consent", "update_plan_consent")
      .path("id")
      .body<ConsentTextRequest>()
      .answers(200, "Consent text updated")
      .answers(404, "Plan not found");
  doc.post("/api/consent/{fill_id}/withdraw", "withdraw_consent")
      .path("fill_id")
      .answers<ConsentWithdrawResponse>(200, "Consent withdrawn")
      .answers(403, "Not the consent owner")
      .answers(404, "No consent record found");
  doc.get("/api/workspace/retention", "get_retention_settings").answers<RetentionSettings>(200, "Retention settings");
  doc.put("/api/workspace/retention", "update_retention_settings")
      .body<RetentionSettings>()
      .answers(200, "Retention settings updated");
  doc.get("/api/workspace/language", "get_language_settings").answers<LanguageSettings>(200, "Language settings");
  doc.put("/api/workspace/language", "update_language_settings")
      .body<LanguageSettings>()
      .answers(200, "Language settings updated");
  // Lists nested records as well: `FillExportEntry`, for one, is named by no operation and is
  // reached through `AccountExport`. A new record nested in one of these belongs here too.
  doc.schemas<AccountProfile, WorkspaceMembership, DeletionResponse, AccountExport, AccountExportInfo, FillExportEntry,
              ConsentRecordExport, AuditLogExport, ConsentTextRequest, ConsentWithdrawResponse, RetentionSettings,
              LanguageSettings>();
  return doc;
}

}  // namespace velunda::routes::account
