/*
 * Reads and changes the entries of a list. A handler parses the ids, passes one of the guards from
 * common.hpp, and then opens a transaction in the workspace that the guard returned. Reading asks
 * for access alone, while the three writes also refuse system lists. Update and delete share their
 * beginning in entry_of_mutable_list and their end in write_entry.
 */
#include "routes/lists/common.hpp"

namespace velunda::routes::lists {
namespace {

// The list has passed the guard, but the entry's id has merely been parsed. Whether that entry
// exists in the list shows when a statement runs.
struct EntryRef {
  ListRef list;
  Uuid id;
};

Task<AppResult<EntryRef>> entry_of_mutable_list(AppState& state, const AuthenticatedUser& user,
                                                std::string_view sent_list_id, std::string_view sent_entry_id) {
  // Both ids are parsed before the guard runs, so a malformed one is refused without a query.
  const auto list_id = TRY(parse_list_id(sent_list_id));
  const auto entry_id = TRY(Uuid::parse(sent_entry_id) | or_bad_request("Invalid entry ID"));
  const auto list = TRY(co_await require_mutable_list(state, user, list_id));
  co_return EntryRef{list, entry_id};
}

// Runs a statement on one entry, whose list is $1 and whose id is $2.
Task<AppResult<Null>> write_entry(AppState& state, EntryRef entry, std::string_view sql, const auto&... values) {
  // Further values are numbered from $3 on, in the order they are passed. The SQL must keep both
  // $1 and $2 in its condition, since the list is what the caller was admitted to, and an entry id
  // alone could belong to another list.
  auto tx = TRY(co_await begin_in_workspace(state, entry.list.workspace_id));
  const auto written =
      TRY(co_await tx.execute(sql, entry.list.id, entry.id, values...) | or_internal("Database error"));
  // No row touched means that the list has no such entry. The function returns before the commit.
  if (written == 0) co_return not_found("Entry not found");
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));
  co_return Null{};
}

Task<AppResult<Json<std::vector<ListEntry>>>> list_entries(AppState& state, const AuthenticatedUser& user,
                                                           Path<std::string> id) {
  const auto list_id = TRY(parse_list_id(*id));
  const auto list = TRY(co_await require_list_workspace_access(state, user, list_id));

  auto tx = TRY(co_await begin_in_workspace(state, list.workspace_id));
  // Gives the first 10000 entries by position, and the answer doesn't show when more were left
  // out. Entries that share a position come in no fixed order.
  auto entries = TRY(co_await tx.committing().fetch_all<ListEntry>(
                         R"(SELECT id, list_id, value, label, position FROM list_entries
                            WHERE list_id = $1 ORDER BY position LIMIT 10000)",
                         list.id) |
                     or_internal("Database error"));
  co_return Json{std::move(entries)};
}

Task<AppResult<Json<ListEntry>>> create_entry(AppState& state, const AuthenticatedUser& user, Path<std::string> id,
                                              Json<CreateEntryRequest> body) {
  const auto list_id = TRY(parse_list_id(*id));
  const auto list = TRY(co_await require_mutable_list(state, user, list_id));

  auto tx = TRY(co_await begin_in_workspace(state, list.workspace_id));
  // Read in the transaction of the insert. The first entry of a list gets 0, and one added after
  // position 4 gets 5.
  const auto position = TRY(co_await next_position(tx, list.id));
  // RETURNING gives the row as stored, with its new id, so no second query is needed.
  auto entry = TRY(co_await tx.fetch_one<ListEntry>(
                       R"(INSERT INTO list_entries (list_id, value, label, position) VALUES ($1, $2, $3, $4)
                          RETURNING id, list_id, value, label, position)",
                       list.id, body->value, body->label, position) |
                   or_internal("Database error"));
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));
  co_return Json{std::move(entry)};
}

Task<AppResult<Null>> update_entry(AppState& state, const AuthenticatedUser& user, Path<std::string> id,
                                   Path<std::string> entry_id, Json<UpdateEntryRequest> body) {
  const auto entry = TRY(co_await entry_of_mutable_list(state, user, *id, *entry_id));
  // With nothing to change, the request succeeds without a statement. The guard has run by then,
  // so a system list is refused even for an empty body.
  if (!body->value && !body->label && !body->position) co_return Null{};
  // A field missing from the body is sent as NULL, and COALESCE keeps the column. A body with just
  // the label "x" sends NULL, "x", NULL, so value and position stay. For the same reason, a label
  // can't be set back to NULL this way.
  co_return co_await write_entry(state, entry,
                                 R"(UPDATE list_entries
                                    SET value = COALESCE($3, value), label = COALESCE($4, label),
                                        position = COALESCE($5, position)
                                    WHERE list_id = $1 AND id = $2)",
                                 body->value, body->label, body->position);
}

Task<AppResult<Null>> delete_entry(AppState& state, const AuthenticatedUser& user, Path<std::string> id,
                                   Path<std::string> entry_id) {
  const auto entry = TRY(co_await entry_of_mutable_list(state, user, *id, *entry_id));
  // Positions of the remaining entries aren't moved up: deleting the middle one of 0, 1, 2 leaves
  // 0 and 2, which keeps their order.
  co_return co_await write_entry(state, entry, "DELETE FROM list_entries WHERE list_id = $1 AND id = $2");
}

}  // namespace

// Paths are complete here, not relative to a prefix. The handlers take both ids as text and parse
// them themselves, which gives the module its own messages for a malformed id.
http::Router entry_routes() {
  return http::Router()
      .get("/api/lists/:id/entries", list_entries)
      .post("/api/lists/:id/entries", create_entry)
      .put("/api/lists/:id/entries/:entry_id", update_entry)
      .del("/api/lists/:id/entries/:entry_id", delete_entry);
}

}  // namespace velunda::routes::lists
