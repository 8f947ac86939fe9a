/*
 * Removes strips in two phases that the caller joins with its commit: `delete_unused_strips` takes
 * out the rows and returns where their contents lie, and `remove_remains` then deletes those
 * contents. Strips that had to stay are missing from the returned list, so their files are not
 * touched.
 */
#include "services/gdpr/strip_disposal.hpp"

#include <algorithm>
#include <iterator>

#include "platform/pg/pg.hpp"
#include "services/attachment_cleanup.hpp"
#include "services/gdpr/audit.hpp"
#include "services/strip_service.hpp"

namespace velunda::services {
namespace {

Task<ServiceResult<>> remove_file(const StripRemains& strip) {
  auto file = TRY(StripService::resolve_strip_path(strip.base_path, strip.path));
  co_return co_await StripService::remove_strip_file(std::move(file));
}

}  // namespace

Task<pg::Result<std::vector<StripRemains>>> delete_unused_strips(pg::Transaction& tx,
                                                                 std::span<const std::string> ids) {
  std::vector<StripRemains> remains;
  // Fills go first, in a statement of their own, because a statement does not see the rows it
  // deletes itself. A plan whose two fills are both in `ids` is then free to go in the second
  // round; if one of them is not, the plan stays.
  for (const auto kind : {domain::StripKind::Fill, domain::StripKind::Plan}) {
    // RETURNING still sees the attachments' rows: the cascade comes after it.
    auto deleted = TRY(co_await tx.fetch_all<StripRemains>(
        R"(DELETE FROM strips s USING strip_source source
           WHERE s.id = ANY($1) AND s.kind = $2 AND source.id = s.strip_source_id
             AND NOT EXISTS (SELECT FROM strips WHERE parent_id = s.id)
             AND NOT EXISTS (SELECT FROM inbound_webhooks WHERE plan_id = s.id)
           RETURNING s.id, source.base_path, s.path,
                     ARRAY(SELECT s3_key FROM file_attachment WHERE fill_id = s.id) AS attachment_keys)",
        ids, kind));
    std::ranges::move(deleted, std::back_inserter(remains));
  }
  co_return remains;
}

Task<> remove_remains(const S3Service& storage, std::span<const StripRemains> strips, std::string_view occasion) {
  std::vector<std::string> attachment_keys;
  for (const auto& strip : strips) {
    // A file that cannot be removed does not stop the others, and its strip's attachments are
    // still collected.
    if (const auto removed = co_await remove_file(strip); !removed)
      gdpr_log.warn("Failed to delete strip file {} during {}: {}", strip.id, occasion, removed.error());
    std::ranges::copy(strip.attachment_keys, std::back_inserter(attachment_keys));
  }
  co_await remove_attachment_contents(storage, std::move(attachment_keys));
}

}  // namespace velunda::services
