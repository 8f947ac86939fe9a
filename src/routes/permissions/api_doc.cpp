/*
 * Builds the API description for granting, listing and revoking permissions on plans and fills.
 * The two kinds differ only in a word, so add_operations() writes three operations from text
 * patterns and runs once for each kind, while openapi() registers the schemas.
 */
#include <fmt/format.h>

#include "domain/permission_types.hpp"
#include "routes/permissions/permissions.hpp"
#include "utils/openapi.hpp"

namespace velunda::routes::permissions {
namespace {

// `kind` is "plan" or "fill", and `title` the same with a capital.
void add_operations(openapi::Document& doc, std::string_view kind, std::string_view title) {
  // In a pattern {0} becomes kind and {1} title. The pattern is a run-time argument, hence
  // fmt::runtime: a malformed one throws when the document is built instead of failing to compile.
  const auto text = [&](std::string_view pattern) { return fmt::format(fmt::runtime(pattern), kind, title); };
  // Adds the path parameter and the error answers that the three operations share, and returns the
  // same operation so that the chain can go on.
  const auto on_strip = [&](openapi::Operation& operation) -> openapi::Operation& {
    return operation.path(text("{0}_id"), text("{1} ID"))
        .answers(401, "Unauthorized")
        .answers(403, "Forbidden")
        .answers(500, "Internal server error");
  };
  // Doubled braces come out as single ones, so "plan" gives /api/plans/{plan_id}/permissions.
  const auto grants = text("/api/{0}s/{{{0}_id}}/permissions");

  on_strip(doc.post(grants, text("grant_{0}_permission")))
      .summary(text("POST /api/{0}s/:{0}_id/permissions - Grant permission on a {0}"))
      .body({openapi::ref(text("Grant{1}Permission"))})
      .answers<PermissionGrantedResponse>(200, "Permission granted");
  on_strip(doc.get(grants, text("list_{0}_permissions")))
      .summary(text("GET /api/{0}s/:{0}_id/permissions - List {0} permissions"))
      .answers(200, text("List of {0} permissions"), openapi::ref(text("List{1}Permissions")));
  // The suffix is appended after formatting, so its braces stay single; inside text() they would
  // be read as a field to fill in.
  on_strip(doc.del(grants + "/{permission_id}", text("revoke_{0}_permission")))
      .summary(text("DELETE /api/{0}s/:{0}_id/permissions/:permission_id - Revoke {0} permission"))
      .path<Uuid>("permission_id", "Permission ID to revoke")
      .answers(204, "Permission revoked");
}

}  // namespace

openapi::Document ApiDoc::openapi() {
  openapi::Document doc({"permissions", "Resource-level permission management"});
  add_operations(doc, "plan", "Plan");
  add_operations(doc, "fill", "Fill");
  add_list_schemas(doc);
  doc.schema<PermissionGrantedResponse>();
  doc.schema<domain::PlanPermission>("Fine-grained access control for plans");
  doc.schema<domain::GrantPlanPermission>("Request payload for granting plan permission");
  doc.schema<domain::FillPermission>("Fine-grained access control for fills");
  doc.schema<domain::GrantFillPermission>("Request payload for granting fill permission");
  doc.schema<domain::SubjectType>("Subject type for permissions - can be user or group");
  return doc;
}

}  // namespace velunda::routes::permissions
