/*
 * Describes listing, setting and deleting feature flags for OpenAPI. The three successes answer
 * the same list type, hence the one alias for it. Paths are written with {key} here, where the
 * router spells it :key.
 */
#include "platform/openapi/document.hpp"
#include "routes/feature_flags/feature_flags.hpp"
#include "services/feature_flags.hpp"

namespace velunda::routes::feature_flags {

openapi::Document ApiDoc::openapi() {
  using Flags = std::vector<services::Flag>;

  openapi::Document doc({"feature_flags", "Feature flag management"});
  doc.get("/api/flags", "get_flags")
      .summary("GET /api/flags — returns all feature flags for the user's workspace.")
      .answers<Flags>(200, "List of all feature flags")
      .answers(401, "Unauthorized");
  // Has no 404, unlike the deletion below: a key that does not exist yet is created.
  doc.put("/api/flags", "upsert_flag")
      .summary("PUT /api/flags — create or update a feature flag.")
      .body<UpsertFlagRequest>()
      .answers<Flags>(200, "Flag created or updated")
      .answers(401, "Unauthorized");
  doc.del("/api/flags/{key}", "delete_flag")
      .summary("DELETE /api/flags/:key — delete a feature flag.")
      .path("key", "Flag key")
      .answers<Flags>(200, "Flag deleted")
      .answers(401, "Unauthorized")
      .answers(404, "Flag not found");
  // The flag type belongs to the service, not to these routes, and is registered here because the
  // answers are lists of it.
  doc.schema<services::Flag>("A single feature flag with its current state.");
  doc.schema<UpsertFlagRequest>();
  return doc;
}

}  // namespace velunda::routes::feature_flags
