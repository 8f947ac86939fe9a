/*
 * Exercises the strip source endpoints and the storage totals of a workspace over HTTP. The
 * StorageSources fixture creates sources as an ordinary member below the server's strip storage
 * root, and its tests then list, change and deactivate them. The usage test instead writes sizes
 * straight into the tables and compares the totals reported. Tests that compare two workspaces
 * switch to the owner pool before their first request.
 */
#include "support/api.hpp"
#include "support/strips.hpp"

namespace velunda::test {
namespace {

class StorageSources : public ApiTest {
 protected:
  // Sends a null config on purpose: the first test expects it to come back as an empty object.
  Json create(const std::string& name) {
    return member.post(sources, {{"name", name}, {"basePath", root + "/" + name}, {"config", nullptr}})
        .expect(201)
        .json();
  }
  std::string path_of(const Json& source) const { return sources + "/" + source["id"].get<std::string>(); }
  // Takes the client and leaves the reply unchecked, so that a member can expect 200 and an
  // outsider 404.
  static Reply deactivate(const Client& client, const std::string& path) {
    return client.send({.method = "PATCH", .path = path + "/deactivate"});
  }

  const std::string sources = "/api/strip/sources";
  // Reads the server of the base class, which is constructed before these members.
  const std::string root = server.strip_storage().string();
};

TEST_F(StorageSources, AreCreatedChangedAndDeactivatedByAnyMember) {
  const auto first = create("first");
  // The id and creation time cannot be known beforehand and are copied from the answer, but
  // updatedAt must equal createdAt on a new source.
  EXPECT_EQ(first, Json({{"id", first["id"]},
                         {"workspaceId", workspace},
                         {"name", "first"},
                         {"basePath", root + "/first"},
                         {"storageType", "filesystem"},
                         {"config", Json::object()},
                         {"isActive", true},
                         {"createdAt", first["createdAt"]},
                         {"updatedAt", first["createdAt"]}}));
  const auto second = create("second");
  // The newest source comes first.
  member.get(sources).expect(200).expect_json(Json::array({second, first}));
  member.get(path_of(first)).expect(200).expect_json(first);

  // Changes add up in expected, so fields that a request leaves out must keep their value: after
  // the second round the name is still "renamed" and the config still [1,"two"].
  Json expected = first;
  for (const Json& change :
       {Json{{"name", "renamed"}, {"config", {1, "two"}}}, Json{{"basePath", root}, {"storageType", "s3"}}}) {
    const auto changed = member.put(path_of(first), change).expect(200).json();
    EXPECT_NE(changed["updatedAt"], expected["updatedAt"]);
    expected.update(change);
    expected["updatedAt"] = changed["updatedAt"];
    EXPECT_EQ(changed, expected);
  }

  // The second round shows that deactivating an inactive source succeeds again.
  for (int time = 0; time < 2; ++time)
    EXPECT_EQ(deactivate(member, path_of(first)).expect(200).json()["isActive"], false);
  member.get(path_of(first)).expect_error(404, "Strip source not found");
  member.get(sources).expect_json(Json::array({second}));
  // An inactive source is hidden from reads but can still be changed. Here a null config leaves
  // the stored one alone, unlike on creation.
  const auto inactive = member.put(path_of(first), {{"config", nullptr}}).expect(200).json();
  EXPECT_EQ(inactive["isActive"], false);
  EXPECT_EQ(inactive["config"], expected["config"]);
}

TEST_F(StorageSources, StayInsideTheStorageRoot) {
  const auto path = path_of(create("source"));
  // The last path has extra slashes and a "." part, and "..b" is an ordinary name, not a step
  // upwards. Paths come back as they were sent, not normalised.
  for (const auto& inside : {root, root + "/", "/./" + root + "//a/..b"})
    EXPECT_EQ(member.put(path, {{"basePath", inside}}).expect(200).json()["basePath"], inside);
  // The sibling shares the root's leading text but is another directory, so comparing string
  // prefixes would not do. A ".." part is refused even where it would resolve to a place inside,
  // as root/a/../b does, and substr(1) makes the path relative.
  for (const std::string& outside : {root + "-sibling", root + "/a/../b", root.substr(1), server.dir.path().string(),
                                     std::string("/etc"), std::string()}) {
    const Json body = {{"name", "other"}, {"basePath", outside}};
    member.post(sources, body).expect_error(400, "Base path must lie inside the strip storage root");
    member.put(path, body).expect_error(400, "Base path must lie inside the strip storage root");
  }
}

TEST_F(StorageSources, RefuseATakenNameAndALargeBody) {
  create("taken");
  member.post(sources, {{"name", "taken"}, {"basePath", root}}).expect_error(500, "Internal server error");
  // The config alone fills 2 MiB, so the whole body is larger than that.
  member.post(sources, {{"name", "large"}, {"basePath", root}, {"config", std::string(2'097'152, 'x')}}).expect(413);
  // Neither refused request left a row behind.
  EXPECT_EQ(db.count("strip_source"), 1);
}

TEST_F(StorageSources, StayInTheirWorkspace) {
  // As the owner role postgres bypasses row-level security, the server's own queries have to keep
  // the workspaces apart.
  server.use_owner_pool();
  const auto source = create("ours");
  outsider.get(sources).expect(200).expect_body("[]");
  outsider.get(path_of(source)).expect_error(404, "Strip source not found");
  outsider.put(path_of(source), {{"name", "theirs"}}).expect_error(404, "Strip source not found");
  deactivate(outsider, path_of(source)).expect_error(404, "Strip source not found");
  // The unchanged source shows that the refused change and deactivation had no effect.
  member.get(path_of(source)).expect_json(source);
}

using StorageUsage = ApiTest;

TEST_F(StorageUsage, CountsLiveStripsAndAllAttachmentsOfTheWorkspace) {
  server.use_owner_pool();
  put_plan(server, admin, "plan");
  for (const auto* id : {"unsaved", "archived", "deleted"}) put_fill(server, admin, id, "plan");
  // The plan's size does not fit in 32 bits. Fills count as 2, unsaved and archived, with 0 + 20
  // bytes; the deleted one drops out with its 400, yet its attachment of 3 bytes still counts. The
  // total is 5000000000 + 20 + 3.
  db.exec(R"(UPDATE strips SET size_bytes = 5000000000 WHERE id = 'plan';
             UPDATE strips SET size_bytes = 20, archived_at = NOW() WHERE id = 'archived';
             UPDATE strips SET size_bytes = 400, deleted_at = NOW() WHERE id = 'deleted';
             INSERT INTO file_attachment (workspace_id, fill_id, s3_key, filename, content_type, size_bytes, uploaded_by)
             SELECT workspace_id, id, 'key', 'a.txt', 'text/plain', 3, created_by FROM strips WHERE id = 'deleted')");

  member.get("/api/workspace/storage")
      .expect(200)
      .expect_body(R"({"plans":{"count":1,"bytes":5000000000},"fills":{"count":2,"bytes":20},)"
                   R"("attachments":{"count":1,"bytes":3},"totalBytes":5000000023})");
  // A workspace without rows must report zeros, not nulls.
  outsider.get("/api/workspace/storage")
      .expect(200)
      .expect_body(R"({"plans":{"count":0,"bytes":0},"fills":{"count":0,"bytes":0},)"
                   R"("attachments":{"count":0,"bytes":0},"totalBytes":0})");
}

}  // namespace
}  // namespace velunda::test
