/*
 * Serves the requests that page through, create, rename, archive and copy the lists of a
 * workspace. Each handler first settles which workspace it works in, either from the workspace_id
 * sent or from the list's own record, and then opens a transaction for that workspace. Writes are
 * kept only if the handler reaches its commit, so an early return after begin_in_workspace
 * discards them. create_list and copy_list share insert_list, and create_list and update_list
 * share the name rules. At the end, routes() joins these handlers with the entry and import
 * routes.
 */
#include "routes/lists/lists.hpp"

#include "domain/pagination.hpp"
#include "platform/text/text.hpp"
#include "routes/lists/common.hpp"

namespace velunda::routes::lists {
namespace {

// Used where the request names the workspace itself. The id is parsed before the access check, so
// malformed text gives a bad request and a foreign workspace gives forbidden.
AppResult<Uuid> accessible_workspace(const AuthenticatedUser& user, std::string_view sent) {
  const auto workspace_id = TRY_SYNC(Uuid::parse(sent) | or_bad_request("Invalid workspace_id"));
  if (!user.can_access(workspace_id)) return forbidden("Access denied");
  return workspace_id;
}

// The trimmed name is what gets stored, so " Colours " and "Colours" count as the same name, and
// one made of blanks is refused.
AppResult<std::string> list_name(std::string_view sent) {
  const auto name = text::trim(sent);
  if (name.empty()) return bad_request("List name cannot be empty");
  return std::string(name);
}

// The text must equal the constraint's name in the database. If the two drift apart, a duplicate
// name is reported as a plain database error.
bool is_name_taken(const pg::Error& error) { return error.constraint == "lists_workspace_name_unique"; }

Task<pg::Result<Uuid>> insert_list(pg::Transaction& tx, Uuid workspace_id, std::string_view name,
                                   std::string_view description, Uuid creator) {
  // This is no coroutine: it hands on the task of fetch_one. The views must therefore stay valid
  // until the caller has awaited it, which both callers do within the same expression, keeping
  // temporaries such as the " (copy)" name alive.
  return tx.fetch_one<Uuid>(
      "INSERT INTO lists (workspace_id, name, description, created_by) VALUES ($1, $2, $3, $4) RETURNING id",
      workspace_id, name, description, creator);
}

std::string page_sql(const ListsQuery& query) {
  // ORDER BY cannot take a column as a bound parameter, so the name sent is resolved through this
  // table instead of being pasted into the SQL. A new sortable column needs an entry here.
  static constexpr domain::SortColumn sortable[] = {
      {"name", "l.name"}, {"createdAt", "l.created_at"}, {"updatedAt", "l.updated_at"}};
  // The selected columns follow ListItem in name and order. Entries are counted in a subquery
  // limited to this workspace's lists; a list without entries has no row there, and COALESCE turns
  // the resulting null into 0. Only the exact word "asc" sorts upwards; an absent or different
  // order sorts downwards.
  return fmt::format(
      R"(SELECT l.id, l.name, l.description, l.is_system, COALESCE(ec.cnt, 0) AS entry_count,
                l.created_at::text, l.updated_at::text
         FROM lists l
         LEFT JOIN (SELECT list_id, COUNT(*) AS cnt FROM list_entries
                    WHERE list_id IN (SELECT id FROM lists WHERE workspace_id = $1)
                    GROUP BY list_id) ec ON ec.list_id = l.id
         WHERE l.workspace_id = $1 AND l.archived_at IS NULL
         ORDER BY {} {} LIMIT $2 OFFSET $3)",
      domain::QueryBuilder::resolve_sort_column(query.sort_by, sortable, "l.name"),
      query.sort_order == "asc" ? "ASC" : "DESC");
}

Task<AppResult<Json<domain::PaginatedResponse<ListItem>>>> list_lists(AppState& state, const AuthenticatedUser& user,
                                                                      Query<ListsQuery> query) {
  const auto workspace_id = TRY(accessible_workspace(user, query->workspace_id));

  auto tx = TRY(co_await begin_in_workspace(state, workspace_id));
  // The filter must stay the same as in page_sql, or the total would not fit the items returned
  // with it.
  const auto total =
      TRY(co_await tx.fetch_one<std::int64_t>(
              "SELECT COUNT(*) FROM lists l WHERE l.workspace_id = $1 AND l.archived_at IS NULL", workspace_id) |
          or_internal("Count query error"));
  const auto page = domain::Page::requested(query->limit, query->offset).within(total);
  // The last statement goes through committing(), so no separate commit follows.
  auto items =
      TRY(co_await tx.committing().fetch_all<ListItem>(page_sql(*query), workspace_id, page.limit, page.offset) |
          or_internal("Database error"));
  co_return Json{page.of(std::move(items), total)};
}

Task<AppResult<Json<CreateListResponse>>> create_list(AppState& state, const AuthenticatedUser& user,
                                                      Json<CreateListRequest> body) {
  const auto workspace_id = TRY(accessible_workspace(user, body->workspace_id));
  const auto name = TRY(list_name(body->name));

  auto tx = TRY(co_await begin_in_workspace(state, workspace_id));
  auto inserted = co_await insert_list(tx, workspace_id, name, body->description.value_or(""), user.account_id);
  // The unique constraint decides, not a lookup beforehand, so two simultaneous requests cannot
  // both get the name. The error has to be examined before or_internal replaces it with a general
  // message.
  if (!inserted && is_name_taken(inserted.error()))
    co_return bad_request(fmt::format("A list named '{}' already exists", name));
  const auto id = TRY(std::move(inserted) | or_internal("Database error"));
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));
  co_return Json{CreateListResponse{id.to_string()}};
}

Task<AppResult<Null>> update_list(AppState& state, const AuthenticatedUser& user, Path<std::string> id,
                                  Json<UpdateListRequest> body) {
  const auto list_id = TRY(parse_list_id(*id));
  const auto list = TRY(co_await require_mutable_list(state, user, list_id));
  // With nothing to change the request succeeds without a write, though the list has still been
  // checked above.
  if (!body->name && !body->description) co_return Null{};
  if (body->name) body->name = TRY(list_name(*body->name));

  auto tx = TRY(co_await begin_in_workspace(state, list.workspace_id));
  // An absent field arrives as null, and COALESCE then keeps the stored value. An empty
  // description is not null, so it does overwrite the old one.
  auto outcome = co_await tx.execute(
      R"(UPDATE lists SET name = COALESCE($3, name), description = COALESCE($4, description)
         WHERE id = $1 AND workspace_id = $2)",
      list.id, list.workspace_id, body->name, body->description);
  if (!outcome && is_name_taken(outcome.error())) co_return bad_request("A list with that name already exists");
  const auto updated = TRY(std::move(outcome) | or_internal("Database error"));
  if (updated == 0) co_return not_found("List not found");
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));
  co_return Null{};
}

Task<AppResult<Null>> archive_list(AppState& state, const AuthenticatedUser& user, Path<std::string> id) {
  const auto list_id = TRY(parse_list_id(*id));
  const auto list = TRY(co_await require_mutable_list(state, user, list_id));

  auto tx = TRY(co_await begin_in_workspace(state, list.workspace_id));
  // Archiving only stamps the row; its entries stay. The condition on archived_at keeps the first
  // stamp: a second request matches 0 rows and is answered with not found.
  const auto archived =
      TRY(co_await tx.execute(
              "UPDATE lists SET archived_at = NOW() WHERE id = $1 AND workspace_id = $2 AND archived_at IS NULL",
              list.id, list.workspace_id) |
          or_internal("Database error"));
  if (archived == 0) co_return not_found("List not found or already archived");
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));
  co_return Null{};
}

Task<AppResult<Json<CreateListResponse>>> copy_list(AppState& state, const AuthenticatedUser& user,
                                                    Path<std::string> id) {
  const auto list_id = TRY(parse_list_id(*id));
  // Copying leaves the source unchanged, so access to its workspace is enough here, unlike in
  // update_list and archive_list, which ask for a mutable list.
  const auto source = TRY(co_await require_list_workspace_access(state, user, list_id));
  const auto [name, description] =
      TRY(co_await state.admin_db.fetch_optional<std::pair<std::string, std::string>>(
              "SELECT name, description FROM lists WHERE id = $1 AND workspace_id = $2 AND archived_at IS NULL",
              source.id, source.workspace_id) |
          or_internal("Database error") | or_not_found("Source list not found"));

  auto tx = TRY(co_await begin_in_workspace(state, source.workspace_id));
  const auto copy_id =
      TRY(co_await insert_list(tx, source.workspace_id, name + " (copy)", description, user.account_id) |
          or_internal("Database error creating copy"));
  // Positions are taken over as they are, gaps included. Sharing the transaction with insert_list
  // means that a failure here leaves no empty copy behind.
  TRY(co_await tx.execute(R"(INSERT INTO list_entries (list_id, value, label, position)
                             SELECT $1, value, label, position FROM list_entries WHERE list_id = $2 ORDER BY position)",
                          copy_id, source.id) |
      or_internal("Database error copying entries"));
  TRY(co_await tx.commit() | or_internal("Failed to commit transaction"));
  co_return Json{CreateListResponse{copy_id.to_string()}};
}

}  // namespace

http::Router routes() {
  return http::Router()
      .get("/api/lists", list_lists)
      .post("/api/lists", create_list)
      .put("/api/lists/:id", update_list)
      .post("/api/lists/:id/archive", archive_list)
      .post("/api/lists/:id/copy", copy_list)
      .merge(entry_routes())
      .limit_body(small_body_limit)
      .merge(import_routes());  // applies the limit itself, to say where an upload crossed it
}

}  // namespace velunda::routes::lists
