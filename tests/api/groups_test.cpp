/*
 * Checks workspace groups, their members and the workspace policy through the HTTP routes. The
 * group tests create their groups as the admin and work on from the returned paths, while the
 * policy tests share a single path. Changes are made by the admin and then read back, often as
 * another member. The last test of each class uses a plan's permissions route as a probe, to show
 * that a change of group or policy alters access on the next request.
 */
#include <future>

#include <fmt/format.h>

#include "support/api.hpp"
#include "support/strip_rows.hpp"

namespace velunda::test {
namespace {

class Groups : public ApiTest {
 protected:
  // Gives the group's path.
  std::string create(const std::string& name) const {
    // The reply wraps the record in "group", and get(), put() and del() on a group use the path
    // built from its id.
    const std::string id = admin.post(groups, {{"name", name}}).expect(200).json()["group"]["id"];
    return "/api/groups/" + id;
  }

  const std::string groups = "/api/workspaces/" + workspace + "/groups";
};

TEST_F(Groups, AreCreatedListedChangedAndDeleted) {
  const auto created = admin.post(groups, {{"name", "Sales"}, {"description", "East"}}).expect(200);
  const auto group = created.json()["group"];
  // Group records carry their times as values, which are written with "Z".
  EXPECT_THAT(group["createdAt"].get<std::string>(), testing::EndsWith("Z"));
  // Both times are filled from {3}, so the text matches only if a new group's updatedAt equals its
  // createdAt. Dumped values bring their own quotes; the plain strings get theirs from the format.
  created.expect_body(
      fmt::format(R"({{"group":{{"id":{0},"workspaceId":"{1}","name":"Sales","description":"East","createdBy":"{2}",)"
                  R"("createdAt":{3},"updatedAt":{3}}}}})",
                  group["id"].dump(), workspace, admin.account_id, group["createdAt"].dump()));
  const auto path = "/api/groups/" + group["id"].get<std::string>();
  member.get(path).expect_body(created.body);

  // Audit is made after Sales and yet listed before it, so the order is by name and not by
  // creation.
  const auto first = member.get(create("Audit")).json()["group"];
  member.get(groups).expect_json({{"items", {first, group}}});

  // A null description means no change: "East" stays, while the name and updatedAt move on.
  const auto renamed = admin.put(path, {{"name", "Trade"}, {"description", nullptr}}).expect(200).json()["group"];
  EXPECT_EQ(renamed["name"], "Trade");
  EXPECT_EQ(renamed["description"], "East");
  EXPECT_NE(renamed["updatedAt"], group["updatedAt"]);

  // The name is already held by the other group, so the rename fails, and so does creating another
  // group with it below.
  admin.put(path, {{"name", "Audit"}}).expect_bare(500);
  server.wait_for_log("Failed to update group: ");
  admin.post(groups, {{"name", "Audit"}}).expect_bare(500);

  admin.del(path).expect_bare(204);
  // The outsider gets 403 for a group that exists, as a later test shows. After the deletion it is
  // 404, so the group is looked up before the caller's rights.
  outsider.get(path).expect_bare(404);
  outsider.del(path).expect_bare(404);
}

TEST_F(Groups, ListTheirMembersByAddress) {
  const auto members = create("Sales") + "/members";
  member.get(members).expect_body(R"({"items":[]})");
  // The member is added twice and both calls answer 201, but the list below holds two people, not
  // three. The outsider shows that a group can take an account from elsewhere.
  for (const auto* person : {&outsider, &member, &member})
    admin.post(members, {{"accountId", person->account_id}}).expect_bare(201);
  // A workspace's id is well formed but belongs to no account.
  admin.post(members, {{"accountId", workspace}}).expect_bare(500);

  const auto items = member.get(members).expect(200).json()["items"];
  // ASSERT rather than EXPECT, because the lines below index both items. The outsider was added
  // first but comes second.
  ASSERT_EQ(items.size(), 2U);
  EXPECT_EQ(items[0]["email"], member.email);
  EXPECT_EQ(items[0]["addedBy"], admin.account_id);
  EXPECT_THAT(items[0]["addedAt"].get<std::string>(), testing::EndsWith("Z"));

  // The second removal finds nobody to remove and still answers 204.
  for (int time = 0; time < 2; ++time) admin.del(members + "/" + member.account_id).expect_bare(204);
  member.get(members).expect_json({{"items", {items[1]}}});
}

TEST_F(Groups, NeedARoleInTheirWorkspaceAndASessionThatReachesIt) {
  server.use_owner_pool();
  const auto roleless = add_member(workspace, "");
  // An admin by role, but in a session that reaches only the other workspace.
  const auto confined = add_session(admin.account_id, {{outsider.workspace_id, "admin"}});
  const auto group = create("Sales");

  for (const auto* caller : {&outsider, &roleless, &confined})
    for (const auto& path : {groups, group, group + "/members"}) caller->get(path).expect_bare(403);
  // The member takes the place of `roleless` here: an operator may read groups but not change
  // them.
  for (const auto* caller : {&outsider, &member, &confined}) {
    caller->post(groups, {{"name", "Mine"}}).expect_bare(403);
    caller->put(group, {{"name", "Mine"}}).expect_bare(403);
    caller->del(group).expect_bare(403);
    caller->post(group + "/members", {{"accountId", caller->account_id}}).expect_bare(403);
    caller->del(group + "/members/" + member.account_id).expect_bare(403);
  }
  outsider.get("/api/workspaces/" + outsider.workspace_id + "/groups").expect_body(R"({"items":[]})");
}

TEST_F(Groups, GiveAndTakeAccessAtOnce) {
  const auto guest = add_member(workspace, "");
  add_strip_row(db, "plan", "plan", workspace, admin.account_id);
  const auto group = create("Readers");
  // The guest has no role, so this route answers 200 only while the group's grant reaches them.
  const std::string grants = "/api/plans/plan/permissions";
  admin
      .post(grants, {{"subjectType", "group"},
                     {"subjectId", admin.get(group).json()["group"]["id"]},
                     {"canRead", true},
                     {"canWrite", false},
                     {"canDelete", false},
                     {"canShare", false}})
      .expect(200);

  // The two ways to lose access: leaving the group, then the group's deletion. The deletion must
  // come last, since the second round adds the guest to the same group again and relies on its
  // grant still standing.
  for (const auto& ending : {group + "/members/" + guest.account_id, group}) {
    guest.get(grants).expect(403);
    admin.post(group + "/members", {{"accountId", guest.account_id}}).expect(201);
    guest.get(grants).expect(200);
    admin.del(ending).expect(204);
    guest.get(grants).expect(403);
  }
}

class Policy : public ApiTest {
 protected:
  const std::string path = "/api/workspaces/" + workspace + "/policy";
};

TEST_F(Policy, SimultaneousFirstReadsShareTheDefaults) {
  server.start();
  auto holder = db.connect();
  // SHARE mode lets both requests read that there is no policy yet but stops their inserts. Both
  // are thus past the search when the lock goes, and one has to accept the row that the other
  // wrote.
  holder.exec("BEGIN; LOCK workspace_policies IN SHARE MODE");
  auto first = std::async([&] { return admin.get(path); });
  auto second = std::async([&] { return member.get(path); });
  eventually([&] { return db.blocked() == 2; });
  holder.exec("COMMIT");

  const auto reply = first.get().expect(200);
  // Equal bodies mean the same id and time, so one row of defaults was stored and not two.
  second.get().expect_body(reply.body);
  const auto policy = reply.json()["policy"];
  EXPECT_THAT(policy["updatedAt"].get<std::string>(), testing::EndsWith("Z"));
  reply.expect_body(fmt::format(
      R"({{"policy":{{"id":{},"workspaceId":"{}","operatorCanReadAllPlans":true,"operatorCanWriteAllPlans":false,)"
      R"("operatorCanDeleteOwnPlans":true,"operatorCanReadAllFills":true,"operatorCanWriteAllFills":false,)"
      R"("operatorCanDeleteOwnFills":true,"updatedBy":null,"updatedAt":{}}}}})",
      policy["id"].dump(), workspace, policy["updatedAt"].dump()));
}

TEST_F(Policy, AChangeSetsOnlyTheSwitchesThatItGives) {
  server.use_owner_pool();
  const auto other_path = "/api/workspaces/" + outsider.workspace_id + "/policy";
  // Read before the changes, so that there is a body to compare with at the end.
  const auto other = outsider.get(other_path).expect(200);

  // An empty change alters no switch but still records who made it.
  auto expected = admin.put(path, Json::object()).expect(200).json()["policy"];
  EXPECT_EQ(expected["updatedBy"], admin.account_id);
  for (const auto* name : {"operatorCanReadAllPlans", "operatorCanWriteAllPlans", "operatorCanDeleteOwnPlans",
                           "operatorCanReadAllFills", "operatorCanWriteAllFills", "operatorCanDeleteOwnFills"}) {
    // Flips one switch a round and keeps it flipped. Comparing the whole policy catches both a
    // switch changed by accident and an earlier change lost by a later one.
    expected[name] = !expected[name].get<bool>();
    const auto changed = admin.put(path, {{name, expected[name]}}).expect(200).json()["policy"];
    expected["updatedAt"] = changed["updatedAt"];
    EXPECT_EQ(changed, expected);
  }
  outsider.get(other_path).expect_body(other.body);
}

TEST_F(Policy, IsChangedByAdminsAndHoldsAtOnce) {
  // The plan is the admin's, so the member reads it through the operator switch and not as its
  // author.
  add_strip_row(db, "plan", "plan", workspace, admin.account_id);
  const auto confined = add_session(admin.account_id, {{outsider.workspace_id, "admin"}});
  const Json closed{{"operatorCanReadAllPlans", false}};
  // The member is missing from this loop because members may read the policy; changing it is
  // refused to all three.
  for (const auto* caller : {&outsider, &confined}) caller->get(path).expect_bare(403);
  for (const auto* caller : {&outsider, &confined, &member}) caller->put(path, closed).expect_bare(403);

  member.get("/api/plans/plan/permissions").expect(200);
  admin.put(path, closed).expect(200);
  member.get("/api/plans/plan/permissions").expect(403);
}

}  // namespace
}  // namespace velunda::test
