/*
 * Holds the access checks and small helpers that the list routes share. Both guards load the
 * list's owner and system flag through find_accessible, and hand back a ListRef whose workspace
 * the caller then opens a transaction in.
 */
#include "routes/lists/common.hpp"

namespace velunda::routes::lists {
namespace {

struct ListAccess {
  Uuid workspace_id;
  bool is_system;
};
VELUNDA_RECORD(ListAccess, SnakeCase, workspace_id, is_system);

Task<AppResult<ListAccess>> find_accessible(AppState& state, const AuthenticatedUser& user, Uuid list_id) {
  // Read before access is decided, so an unknown list gives 404 and a list of a workspace the user
  // can't access gives 403.
  const auto list = TRY(co_await state.admin_db.fetch_optional<ListAccess>(
                            "SELECT workspace_id, is_system FROM lists WHERE id = $1", list_id) |
                        or_internal("Database error") | or_not_found("List not found"));
  if (!user.can_access(list.workspace_id)) co_return forbidden("Access denied");
  co_return list;
}

}  // namespace

AppResult<Uuid> parse_list_id(std::string_view text) { return Uuid::parse(text) | or_bad_request("Invalid list ID"); }

Task<AppResult<ListRef>> require_list_workspace_access(AppState& state, const AuthenticatedUser& user, Uuid list_id) {
  const auto list = TRY(co_await find_accessible(state, user, list_id));
  co_return ListRef{list_id, list.workspace_id};
}

Task<AppResult<ListRef>> require_mutable_list(AppState& state, const AuthenticatedUser& user, Uuid list_id) {
  const auto list = TRY(co_await find_accessible(state, user, list_id));
  // Comes after the access check, so an outsider isn't told that the list is a system one.
  if (list.is_system) co_return bad_request("System lists are read-only");
  co_return ListRef{list_id, list.workspace_id};
}

// Gaps aren't filled: positions 0, 1 and 5 give 6. For an empty list MAX is NULL, and COALESCE
// turns that into 0.
Task<AppResult<std::int64_t>> next_position(pg::Transaction& tx, Uuid list_id) {
  co_return co_await tx.fetch_one<std::int64_t>(
      "SELECT COALESCE(MAX(position)::bigint + 1, 0) FROM list_entries WHERE list_id = $1", list_id) |
      or_internal("Database error");
}

}  // namespace velunda::routes::lists
