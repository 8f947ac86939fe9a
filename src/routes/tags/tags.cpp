/*
 * Lists, creates, changes and deletes the tags of a workspace, and replaces the set of tags on a
 * strip. Each handler opens a transaction for the caller's workspace, and the writes to the
 * catalogue pick a tag by id and workspace together. Errors return early, ahead of the commit, so
 * a request that fails halfway does not commit what it has written so far.
 */
#include "routes/tags/tags.hpp"

#include "platform/text/text.hpp"
#include "routes/prelude.hpp"

namespace velunda::routes::tags {
namespace {

// Shared by creation and update so that both store names alike: a name sent with spaces around it
// is stored without them, and one made of spaces alone is refused.
AppResult<std::string> tag_name(std::string_view sent) {
  const auto name = text::trim(sent);
  if (name.empty()) return bad_request("Tag name cannot be empty");
  return std::string(name);
}

Task<AppResult<Json<std::vector<Tag>>>> list_tags(AppState& state, WorkspaceUser user) {
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // The query goes through committing(), so no separate commit follows.
  auto tags = TRY(co_await tx.committing().fetch_all<Tag>(
                      "SELECT id, name, color FROM tags WHERE workspace_id = $1 ORDER BY name", user.workspace_id) |
                  or_internal("Failed to list tags"));
  co_return Json{std::move(tags)};
}

Task<AppResult<Json<Tag>>> create_tag(AppState& state, WorkspaceUser user, Json<CreateTagRequest> body) {
  // Checked before the transaction is opened, so a bad name costs no database work.
  const auto name = TRY(tag_name(body->name));

  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  auto inserted = co_await tx.fetch_one<Tag>(
      "INSERT INTO tags (workspace_id, name, color) VALUES ($1, $2, $3) RETURNING id, name, color", user.workspace_id,
      name, body->color);
  // Has to be tested before or_internal, which would turn a taken name into a general failure and
  // hide that the client can correct it.
  if (!inserted && inserted.error().is_unique_violation()) co_return bad_request("A tag with this name already exists");
  auto tag = TRY(std::move(inserted) | or_internal("Failed to create tag"));
  TRY(co_await tx.commit() | or_internal("Failed to commit"));
  co_return Json{std::move(tag)};
}

Task<AppResult<Json<Tag>>> update_tag(AppState& state, WorkspaceUser user, Path<std::string> id,
                                      Json<UpdateTagRequest> body) {
  const auto tag_id = TRY(Uuid::parse(*id) | or_bad_request("Invalid tag ID"));

  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // FOR UPDATE holds the row until the transaction ends. If one request changes only the name and
  // another only the color, the second waits, reads the new name and writes it back; without the
  // lock it could restore the old one.
  auto tag = TRY(
      co_await tx.fetch_optional<Tag>("SELECT id, name, color FROM tags WHERE id = $1 AND workspace_id = $2 FOR UPDATE",
                                      tag_id, user.workspace_id) |
      or_internal("Failed to fetch tag") | or_not_found("Tag not found"));
  tag.id = *id;  // answered as it was spelled
  // A field that was not sent keeps its stored value.
  if (body->name) tag.name = TRY(tag_name(*body->name));
  if (body->color) tag.color = *body->color;

  // Writes both columns whether or not they changed, and selects by the parsed tag_id because
  // tag.id now holds the client's spelling.
  TRY(co_await tx.execute("UPDATE tags SET name = $1, color = $2 WHERE id = $3 AND workspace_id = $4", tag.name,
                          tag.color, tag_id, user.workspace_id) |
      or_internal("Failed to update tag"));
  TRY(co_await tx.commit() | or_internal("Failed to commit"));
  co_return Json{std::move(tag)};
}

Task<AppResult<Status>> delete_tag(AppState& state, WorkspaceUser user, Path<std::string> id) {
  const auto tag_id = TRY(Uuid::parse(*id) | or_bad_request("Invalid tag ID"));

  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  const auto deleted =
      TRY(co_await tx.execute("DELETE FROM tags WHERE id = $1 AND workspace_id = $2", tag_id, user.workspace_id) |
          or_internal("Failed to delete tag"));
  // No row matched, which covers an unknown id and a tag of another workspace alike.
  if (deleted == 0) co_return not_found("Tag not found");
  TRY(co_await tx.commit() | or_internal("Failed to commit"));
  co_return no_content;
}

// A foreign key does not ask whose tag it is, so the link is made from the workspace's own catalogue.
Task<AppResult<>> add_link(pg::Transaction& tx, Uuid workspace_id, std::string_view strip_id,
                           const std::string& sent_id) {
  const auto tag_id = TRY(Uuid::parse(sent_id) | or_bad_request("Invalid tag ID: " + sent_id));
  // The SELECT yields no row for a tag outside the workspace, so nothing is inserted and the count
  // of zero shows it.
  const auto added =
      TRY(co_await tx.execute(
              "INSERT INTO strip_tags (strip_id, tag_id) SELECT $1, id FROM tags WHERE id = $2 AND workspace_id = $3",
              strip_id, tag_id, workspace_id) |
          or_internal("Failed to add tag"));
  if (added == 0) co_return internal_error(fmt::format("Failed to add tag: the workspace has no tag {}", tag_id));
  co_return ok;
}

Task<AppResult<Json<std::vector<Tag>>>> set_strip_tags(AppState& state, WorkspaceUser user, Path<std::string> strip_id,
                                                       Json<SetStripTagsRequest> body) {
  auto tx = TRY(co_await begin_in_workspace(state, user.workspace_id));
  // The lock makes overlapping replacements take turns, which would otherwise leave the union of their sets.
  TRY(co_await tx.fetch_optional<std::string>(
          "SELECT id FROM strips WHERE id = $1 AND workspace_id = $2 AND deleted_at IS NULL FOR NO KEY UPDATE",
          *strip_id, user.workspace_id) |
      or_internal("Failed to verify strip") | or_not_found("Strip not found"));

  // This statement names no workspace and relies on the check above that the strip belongs to the
  // caller's. It must stay after that check.
  TRY(co_await tx.execute("DELETE FROM strip_tags WHERE strip_id = $1", *strip_id) |
      or_internal("Failed to clear tags"));
  // The old links are gone by now, so the sent list becomes the whole set: a strip with tags A and
  // B that is sent B and C ends with B and C, and an empty list leaves it untagged. One bad id
  // ends the request before the commit, so the earlier set stays.
  for (const auto& tag_id : body->tag_ids) TRY(co_await add_link(tx, user.workspace_id, *strip_id, tag_id));

  // Read inside the same transaction, which sees the links just made before they are committed.
  auto tags = TRY(co_await tx.fetch_all<Tag>(
                      R"(SELECT t.id, t.name, t.color FROM tags t JOIN strip_tags st ON st.tag_id = t.id
                         WHERE st.strip_id = $1 ORDER BY t.name)",
                      *strip_id) |
                  or_internal("Failed to fetch tags"));
  TRY(co_await tx.commit() | or_internal("Failed to commit"));
  co_return Json{std::move(tags)};
}

}  // namespace

http::Router routes() {
  return http::Router()
      .get("/api/tags", list_tags)
      .post("/api/tags", create_tag)
      .put("/api/tags/:id", update_tag)
      .del("/api/tags/:id", delete_tag)
      .put("/api/strips/:id/tags", set_strip_tags);
}

}  // namespace velunda::routes::tags
