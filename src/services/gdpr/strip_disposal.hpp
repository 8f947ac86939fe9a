#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/task.hpp"
#include "platform/pg/error.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/record.hpp"

// Deletes strips of any workspace for good. Rows go first and files after the commit, so no row loses its file.
namespace velunda::services {

class S3Service;

// What a deleted strip has left outside the database.
struct StripRemains {
  std::string id;
  std::string base_path;
  std::string path;
  std::vector<std::string> attachment_keys;
};
VELUNDA_RECORD(StripRemains, SnakeCase, id, base_path, path, attachment_keys);

// Deletes the rows, but for those that a remaining fill or an inbound webhook names. The caller has locked them
// FOR UPDATE, so that they gain no fill or attachment meanwhile.
Task<pg::Result<std::vector<StripRemains>>> delete_unused_strips(pg::Transaction& tx, std::span<const std::string> ids);

// A failure is only logged, as having happened during `occasion`.
Task<> remove_remains(const S3Service& storage, std::span<const StripRemains> strips, std::string_view occasion);

}  // namespace velunda::services
