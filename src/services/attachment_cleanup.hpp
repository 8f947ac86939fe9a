#pragma once

#include <source_location>
#include <span>
#include <string>
#include <vector>

#include "platform/pg/error.hpp"
#include "platform/pg/fwd.hpp"
#include "services/s3_service.hpp"

// Deleting a fill takes its attachments' rows along, and they alone know where the contents are:
//
//   auto keys = TRY(co_await attachment_keys_of_fills(tx, workspace_id, ids));
//   TRY(co_await tx.execute("DELETE FROM strips ...", ids));
//   TRY(co_await tx.commit());
//   co_await remove_attachment_contents(*state.attachment_storage, std::move(keys));
namespace velunda::services {

// Also locks the fills, so that they gain no attachment until `tx` ends.
Task<pg::Result<std::vector<std::string>>> attachment_keys_of_fills(pg::Transaction& tx, Uuid workspace_id,
                                                                    std::span<const std::string> fill_ids);

// A failure is only logged, as an event of the caller. The work starts at the call and outlives a caller that is
// abandoned, even one whose time ran out during the commit; the task just waits for its end. Call it before awaiting
// anything else after the commit.
Task<> remove_attachment_contents(const S3Service& storage, std::vector<std::string> keys,
                                  std::source_location caller = std::source_location::current());

}  // namespace velunda::services
