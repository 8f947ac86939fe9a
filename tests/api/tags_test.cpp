/*
 * Drives the tag endpoints over HTTP as an admin, a member and an outsider, and checks the
 * replies, the server's log and the links between strips and tags. Most tests make tags, change
 * them or attach them to a strip named "plan", and then look at what remains. The last one holds
 * rows in a second connection while three requests wait on them, to see how each takes in what was
 * committed meanwhile.
 */
#include <future>

#include "support/api.hpp"
#include "support/strips.hpp"

namespace velunda::test {
namespace {

// On the owner's login, where only the statements themselves keep workspaces apart.
class Tags : public ApiTest {
 protected:
  Tags() { server.use_owner_pool(); }

  static std::string create(const Client& client, const std::string& name) {
    return client.post("/api/tags", {{"name", name}, {"color", "red"}}).expect(200).json()["id"];
  }

  // Replaces the tags of the strip "plan", which a test must have created if it expects success.
  // The reply is left unchecked, since many callers expect a refusal.
  static Reply retag(const Client& client, const std::vector<std::string>& ids) {
    return client.put("/api/strips/plan/tags", {{"tagIds", ids}});
  }

  // Reads the links of the whole table, which is enough because no test tags more than one strip.
  Connection::Row links() { return db.column("SELECT tag_id FROM strip_tags"); }
};

TEST_F(Tags, AreCreatedChangedAndDeletedByAnyMember) {
  // The no-break space in front and the plain space behind are both trimmed from the stored name.
  const auto id = create(member, "\u00a0Urgent ");
  const auto path = "/api/tags/" + id;
  admin.get("/api/tags").expect_body(R"([{"id":")" + id + R"(","name":"Urgent","color":"red"}])");
  // A null name counts as left out, so the old one stays.
  member.put(path, {{"color", ""}, {"name", nullptr}}).expect_json({{"id", id}, {"name", "Urgent"}, {"color", ""}});
  // The id is accepted in its URN form too, and the reply repeats it as the request wrote it.
  member.put("/api/tags/urn:uuid:" + id, {{"name", " Soon"}})
      .expect_json({{"id", "urn:uuid:" + id}, {"name", "Soon"}, {"color", ""}});
  member.del(path).expect_bare(204);
  member.del(path).expect_error(404, "Tag not found");
}

TEST_F(Tags, RefuseBadNamesAndIds) {
  create(admin, "Urgent");
  // Names that differ in case are different tags, so this second creation succeeds.
  const auto path = "/api/tags/" + create(admin, "urgent");
  // The name is trimmed before it is compared, so it collides with "Urgent".
  admin.post("/api/tags", {{"name", "Urgent "}, {"color", ""}})
      .expect_error(400, "A tag with this name already exists");
  admin.post("/api/tags", {{"name", "\u00a0 "}, {"color", ""}}).expect_error(400, "Tag name cannot be empty");
  admin.put(path, {{"name", " "}}).expect_error(400, "Tag name cannot be empty");
  // Unlike on creation, a name already taken surfaces as an internal error here, with the cause in
  // the log alone.
  admin.put(path, {{"name", "Urgent"}}).expect_error(500, "Internal server error");
  server.wait_for_log("Internal error: Failed to update tag: ");
  admin.del("/api/tags/7").expect_error(400, "Invalid tag ID");
}

TEST_F(Tags, StayInTheirWorkspace) {
  put_plan(server, admin, "plan");
  const auto ours = create(admin, "Urgent");
  const auto theirs = create(outsider, "Urgent");
  EXPECT_EQ(outsider.get("/api/tags").json().size(), 1U);
  outsider.put("/api/tags/" + ours, {{"name", "Mine"}}).expect_error(404, "Tag not found");
  outsider.del("/api/tags/" + ours).expect_error(404, "Tag not found");
  // The tag is the outsider's own, so it is the strip that is not found.
  retag(outsider, {theirs}).expect_error(404, "Strip not found");
  // Now the strip is the caller's own and the tag is foreign, which fails when the link is added.
  retag(admin, {theirs}).expect_error(500, "Internal server error");
  server.wait_for_log("Internal error: Failed to add tag: ");
  EXPECT_TRUE(links().empty());
}

TEST_F(Tags, OfAStripAreReplacedWholeOrNotAtAll) {
  put_plan(server, admin, "plan");
  const auto a = create(admin, "a");
  const auto b = create(admin, "b");
  // The tags are sent as b, a and come back sorted by name.
  const auto both = retag(member, {b, a}).expect(200).json();
  EXPECT_EQ(both[0]["name"], "a");
  EXPECT_EQ(both[1]["name"], "b");

  retag(member, {b}).expect(200);
  retag(member, {a, "x"}).expect_error(400, "Invalid tag ID: x");
  // A repeated tag makes the whole request fail. After this and the bad id above, the strip still
  // has just b, so neither attempt removed the old link for good.
  retag(member, {a, a}).expect(500);
  EXPECT_EQ(links(), Connection::Row{b});
}

TEST_F(Tags, OverlappingChangesDoNotUndoOrMixWithEachOther) {
  put_plan(server, admin, "plan");
  const auto a = create(admin, "a");
  const auto b = create(admin, "b");
  const auto gone = create(admin, "gone");

  // This transaction holds whatever the three requests need: the row of a, the deleted tag and the
  // strip, along with a new link that nobody else can see yet.
  auto other = db.connect();
  other.exec("BEGIN");
  other.exec("UPDATE tags SET color = 'blue' WHERE id = $1", a);
  other.exec("DELETE FROM tags WHERE id = $1", gone);
  other.exec("SELECT 1 FROM strips FOR NO KEY UPDATE");
  other.exec("INSERT INTO strip_tags (strip_id, tag_id) VALUES ('plan', $1)", a);
  auto rename = std::async(std::launch::async, [&] { return admin.put("/api/tags/" + a, {{"name", "c"}}); });
  auto replace = std::async(std::launch::async, [&] { return retag(admin, {b}); });
  auto recolour = std::async(std::launch::async, [&] { return admin.put("/api/tags/" + gone, {{"color", "red"}}); });
  // The commit must wait until the three requests are blocked, or they might simply run after it.
  eventually([&] { return db.blocked() == 3; });
  other.exec("COMMIT");

  // The new name and the blue from the other transaction are both there, so a rename does not
  // write back a colour it read earlier.
  rename.get().expect_json({{"id", a}, {"name", "c"}, {"color", "blue"}});
  recolour.get().expect_error(404, "Tag not found");
  replace.get().expect(200);
  // The link to a was committed while the replacement waited, and still had to be removed by it.
  EXPECT_EQ(links(), Connection::Row{b});
}

}  // namespace
}  // namespace velunda::test
