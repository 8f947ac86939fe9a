#pragma once

#include <cstddef>
#include <string_view>

#include "error.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/uuid.hpp"

// Erasing for good. Each operation takes a transaction in the workspace, in which the caller has checked the right,
// and commits it. Once a file has been touched, no time-out stops it.
namespace velunda::services {

class S3Service;

// Plans and fills go with their files and their attachments' contents. The rows go first, so that a refusal by the
// database harms nothing; after a file that could not be removed the rows stay, and the purge can be repeated.

// Gives the number of its fills, which go too. The caller holds the plan's row FOR UPDATE.
Task<AppResult<std::size_t>> purge_plan(pg::Transaction tx, const S3Service& attachments, Uuid workspace_id,
                                        std::string_view id);

// Fails with 404 "Fill not found" if there is none.
Task<AppResult<>> purge_fill(pg::Transaction tx, const S3Service& attachments, Uuid workspace_id, std::string_view id);

// Erases an entity from every live strip and from what was derived from them, and gives the number of datoms.
// If a strip had to be skipped, the others stay purged and the result is an error.
Task<AppResult<std::size_t>> purge_entity(pg::Transaction tx, Uuid workspace_id, std::string_view entity_id);

}  // namespace velunda::services
