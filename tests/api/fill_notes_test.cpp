/*
 * Exercises the routes that write, list and delete the notes on a fill, mostly by comparing whole
 * replies. The fixture makes one plan and one fill as the admin, and the tests then speak as the
 * admin, the member or an outsider. Where requests must be refused, a row count at the end shows
 * that they added and removed nothing.
 */
#include "support/api.hpp"
#include "support/strips.hpp"

namespace velunda::test {
namespace {

// On the owner's login, where only the statements themselves keep workspaces apart.
class FillNotes : public ApiTest {
 protected:
  FillNotes() {
    server.use_owner_pool();
    put_plan(server, admin, "plan");
    put_fill(server, admin, "fill", "plan");
  }

  static Reply write(const Client& client, const std::string& body, const std::string& fill_id = "fill") {
    return client.post("/api/fill-notes", {{"fillId", fill_id}, {"body", body}});
  }

  static std::string path_of(const Json& note) { return "/api/fill-notes/" + note["id"].get<std::string>(); }
};

TEST_F(FillNotes, AreListedOldestFirstAndDeletedByTheirAuthorAlone) {
  // Neither a locked status nor a soft deletion closes a fill to notes: the writes and the listing
  // below still succeed.
  db.exec("UPDATE strips SET status = 'locked', deleted_at = NOW() WHERE id = 'fill'");
  // The no-break space is trimmed like the line break, so trimming cannot be limited to ASCII
  // blanks.
  const auto first = write(member, "\u00a0 Called back\n").expect(200).json();
  // createdAt is compared with itself, so what counts is that updatedAt equals it on a new note.
  EXPECT_EQ(first, Json({{"id", db.value("SELECT id FROM fill_notes")},
                         {"fillId", "fill"},
                         {"authorId", member.account_id},
                         {"authorName", member.name},
                         {"body", "Called back"},
                         {"createdAt", first["createdAt"]},
                         {"updatedAt", first["createdAt"]}}));
  const auto second = write(admin, "Closed").expect(200).json();
  EXPECT_EQ(second["authorName"], admin.name);
  member.get("/api/fill-notes/fill").expect_json({{"notes", Json::array({first, second})}});

  admin.del(path_of(first)).expect_error(403, "Only the author can delete their note");
  member.del(path_of(first)).expect_body(R"({"deleted":true})");
  member.del(path_of(first)).expect_error(404, "Note not found");
  // "fill" does not have the form of a note id, so the URL itself is refused with 400 instead of
  // 404.
  member.del("/api/fill-notes/fill").expect_text(400, "Invalid URL");
}

TEST_F(FillNotes, NeedATextAndAFillOfTheWorkspace) {
  const auto note = write(admin, "Private").expect(200).json();
  write(admin, " \t\n").expect_error(400, "Note body cannot be empty");
  // The id "plan" does exist in the strips table, but as a plan, and must not pass for a fill.
  write(admin, "Text", "plan").expect_error(404, "Fill not found");
  write(outsider, "Text").expect_error(404, "Fill not found");
  // Listing differs from writing here: a fill of another workspace gives an empty list, not a 404.
  outsider.get("/api/fill-notes/fill").expect_body(R"({"notes":[]})");
  outsider.del(path_of(note)).expect_error(404, "Note not found");
  EXPECT_EQ(db.count("fill_notes"), 1);
}

TEST_F(FillNotes, NeedTheRightToReadTheFill) {
  db.exec("INSERT INTO workspace_policies (workspace_id, operator_can_read_all_fills) VALUES ($1, false)", workspace);
  write(member, "Text").expect_error(403, "Permission denied");
  member.get("/api/fill-notes/fill").expect_error(403, "Permission denied");
  // An id without a fill still gives an empty list under the stricter policy; the refusal needs a
  // fill that exists.
  member.get("/api/fill-notes/none").expect_body(R"({"notes":[]})");
  EXPECT_EQ(db.count("fill_notes"), 0);
}

}  // namespace
}  // namespace velunda::test
