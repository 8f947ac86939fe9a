/*
 * Creates, lists and deletes notes on fills, each in a transaction begun for the user's workspace.
 * Creating and listing first ask for read access to the fill, while deleting looks only at who
 * wrote the note. The two queries that answer notes share note_columns, which requires the table
 * to be aliased as n.
 */
#include "routes/fill_notes/fill_notes.hpp"

#include "platform/text/text.hpp"
#include "routes/prelude.hpp"
#include "services/fill_access.hpp"

namespace velunda::routes::fill_notes {
namespace {

using services::FillAction;
using services::find_permitted_fill;

// Preset and never changed: a deletion that fails or is refused is answered with an error, not
// with false.
struct NoteDeleted {
  bool deleted = true;
};
VELUNDA_RECORD(NoteDeleted, CamelCase, deleted);

// The notes `n` as they are answered.
constexpr std::string_view note_columns =
    R"(n.id, n.fill_id, n.author_id, n.body, n.created_at, n.updated_at,
       COALESCE((SELECT COALESCE(a.name, a.email) FROM account a WHERE a.id = n.author_id), 'Unknown') AS author_name)";

Task<AppResult<Json<NoteResponse>>> create_note(AppState& state, WorkspaceUser user, Json<CreateNoteRequest> request) {
  // The trimmed text is what gets stored: "  ok " becomes "ok", and a body of spaces alone is
  // refused.
  const auto body = text::trim(request->body);
  if (body.empty()) co_return bad_request("Note body cannot be empty");

  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // An absent fill becomes a 404 here, whereas list_notes turns the same result into an empty
  // list.
  TRY(co_await find_permitted_fill(tx, user, request->fill_id, FillAction::Read, {.failure = "DB error"}) |
      or_not_found("Fill not found"));

  // The alias n lets RETURNING use note_columns, so the insert itself yields the finished answer
  // and no second query is needed. The author name is the account's name, else its email, else
  // 'Unknown' when no account row is found.
  const auto insert = fmt::format(
      "INSERT INTO fill_notes AS n (fill_id, workspace_id, author_id, body) VALUES ($1, $2, $3, $4) RETURNING {}",
      note_columns);
  auto note =
      TRY(co_await tx.fetch_one<NoteResponse>(insert, request->fill_id, user.workspace_id, user.account_id, body) |
          or_internal("Failed to create note"));
  TRY(co_await tx.commit());
  co_return Json{std::move(note)};
}

Task<AppResult<Json<NotesListResponse>>> list_notes(AppState& state, WorkspaceUser user, Path<std::string> fill_id) {
  constexpr std::string_view failure = "Failed to list notes";
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  const auto fill = TRY(co_await find_permitted_fill(tx, user, *fill_id, FillAction::Read, {.failure = failure}));
  if (!fill) co_return Json{NotesListResponse{}};

  const auto select =
      fmt::format("SELECT {} FROM fill_notes n WHERE n.fill_id = $1 AND n.workspace_id = $2 ORDER BY n.created_at ASC",
                  note_columns);
  // Runs through committing(), and no commit call follows as it does in the two writing routes.
  auto notes =
      TRY(co_await tx.committing().fetch_all<NoteResponse>(select, *fill_id, user.workspace_id) | or_internal(failure));
  co_return Json{NotesListResponse{std::move(notes)}};
}

Task<AppResult<Json<NoteDeleted>>> delete_note(AppState& state, WorkspaceUser user, Path<Uuid> id) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // The two handlers part two cases: a failed query becomes an internal error, and a query that
  // finds no row becomes a 404.
  const auto author_id =
      TRY(co_await tx.fetch_optional<Uuid>("SELECT author_id FROM fill_notes WHERE id = $1 AND workspace_id = $2", *id,
                                           user.workspace_id) |
          or_internal("DB error") | or_not_found("Note not found"));
  // Holds for those who may read the fill too: read access lets them add notes, not remove those
  // of others.
  if (author_id != user.account_id) co_return forbidden("Only the author can delete their note");

  TRY(co_await tx.execute("DELETE FROM fill_notes WHERE id = $1 AND workspace_id = $2", *id, user.workspace_id) |
      or_internal("Failed to delete note"));
  TRY(co_await tx.commit());
  co_return Json{NoteDeleted{}};
}

}  // namespace

http::Router routes() {
  return http::Router()
      .post("/api/fill-notes", create_note)
      .get("/api/fill-notes/:id", list_notes)
      .del("/api/fill-notes/:id", delete_note);
}

}  // namespace velunda::routes::fill_notes
