#pragma once

#include "routes/lists/lists.hpp"
#include "routes/prelude.hpp"

// What the files of this module share.
namespace velunda::routes::lists {

// The answer of a write that has nothing to return.
using Null = Json<std::nullptr_t>;

// A list that the caller has been admitted to.
struct ListRef {
  Uuid id;
  Uuid workspace_id;
};

AppResult<Uuid> parse_list_id(std::string_view text);

// Both guards read on the owner pool, since the workspace is not known before them, and so must run before the
// request's transaction opens. They admit archived lists.
Task<AppResult<ListRef>> require_list_workspace_access(AppState& state, const AuthenticatedUser& user, Uuid list_id);
// The same, and refuses a system list.
Task<AppResult<ListRef>> require_mutable_list(AppState& state, const AuthenticatedUser& user, Uuid list_id);

// After the highest position, or 0. It is wider than the column, so that the database refuses what would wrap around.
Task<AppResult<std::int64_t>> next_position(pg::Transaction& tx, Uuid list_id);

http::Router entry_routes();
http::Router import_routes();

}  // namespace velunda::routes::lists
