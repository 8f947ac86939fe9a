/*
 * Drives the permissions routes of plans and fills over HTTP, with each test run once per kind.
 * The fixture puts two strips made by `author` straight into the database; the tests then post
 * grants and watch how the guest's requests are answered. Checks often come as a refusal, a change
 * and the same request again, so that they show the change holding from the very next request. The
 * helper that finds the latest grant leans on the listing being newest first.
 */
#include <future>

#include <fmt/format.h>

#include "support/api.hpp"
#include "support/strip_rows.hpp"

namespace velunda::test {
namespace {

// Runs for "plan" and for "fill", on a strip that `author` made. On the owner's login unless a test says otherwise.
class Grants : public ApiTest, public testing::WithParamInterface<std::string> {
 protected:
  Grants() {
    server.use_owner_pool();
    for (const auto* id : {"one", "two"}) add_strip_row(db, id, kind, workspace, author.account_id);
  }

  // The kind is the only difference between the two runs' routes: "plan" gives
  // /api/plans/one/permissions and "fill" gives /api/fills/one/permissions.
  std::string path_of(const std::string& id) const { return "/api/" + kind + "s/" + id + "/permissions"; }

  // A grant that lets the guest read, but for `changes`.
  Json body(const Json& changes = Json::object()) const {
    Json grant{{"subjectType", "user"}, {"subjectId", guest.account_id},
               {"canRead", true},       {"canWrite", false},
               {"canDelete", false},    {"canShare", false}};
    grant.update(changes);
    return grant;
  }

  Json listed() const { return admin.get(path).expect(200).json()["items"]; }
  // Depends on the newest-first order and needs at least one grant in place, since at(0) throws on
  // an empty list.
  std::string newest() const { return listed().at(0)["id"]; }

  // Must stay declared above `path`, whose initializer calls path_of and so reads `kind`. The
  // constructor body runs after all of these members, so it can use `author`.
  const std::string kind = GetParam();
  const std::string path = path_of("one");
  const Member author = add_member(workspace, "");
  const Member guest = add_member(workspace, "");
};

INSTANTIATE_TEST_SUITE_P(On, Grants, testing::Values("plan", "fill"), [](const auto& test) { return test.param; });

TEST_P(Grants, AreListedNewestFirstAndReplacedInPlace) {
  // Names the app login before the first request, so this test does not stay on the owner's.
  env["DB_APP_USER"] = cluster().app_user;
  env["DB_APP_PASSWORD"] = cluster().password;
  admin.get(path).expect_body(R"({"items":[]})");
  // 02:00 at offset +02:00 is midnight UTC, hence the 2020-01-01T00:00:00Z expected below. The
  // time is long past, which also shows that an expired grant is still listed.
  author.post(path, body({{"expiresAt", "2020-01-01T02:00:00+02:00"}}))
      .expect_body(R"({"message":"Permission granted successfully"})");
  const auto first = listed().at(0);
  // The body is compared as text, so key order counts. Only plans report canShare; the id and the
  // time come from the server and are copied from the listing.
  admin.get(path).expect_body(fmt::format(
      R"({{"items":[{{"id":{},"{}Id":"one","subjectType":"user","subjectId":"{}","canRead":true,"canWrite":false,)"
      R"("canDelete":false,{}"grantedBy":"{}","grantedAt":{},"expiresAt":"2020-01-01T00:00:00Z"}}]}})",
      first["id"].dump(), kind, guest.account_id, kind == "plan" ? R"("canShare":false,)" : "", author.account_id,
      first["grantedAt"].dump()));

  // The same subject id under another subject type is a second grant, which pushes the first to
  // index 1 unchanged.
  admin.post(path, body({{"subjectType", "group"}})).expect(200);
  EXPECT_EQ(listed().at(1), first);

  admin.post(path, body({{"canRead", false}, {"canWrite", true}})).expect(200);
  const auto items = listed();
  // Starting from the old grant keeps its id in the expected value, so equality proves that the
  // row was replaced. The granter and time are renewed, and the expiry is cleared because this
  // body gives none.
  auto replaced = first;
  replaced.update({{"canRead", false},
                   {"canWrite", true},
                   {"grantedBy", admin.account_id},
                   {"grantedAt", items.at(0)["grantedAt"]},
                   {"expiresAt", nullptr}});
  EXPECT_EQ(items.size(), 2U);
  EXPECT_EQ(items.at(0), replaced);
}

TEST_P(Grants, AndRolesTakeEffectAtOnce) {
  guest.get(path).expect_bare(403);
  author.post(path, body()).expect(200);
  guest.get(path).expect(200);

  const auto id = newest();
  // Deleting through the other strip's path answers 204 but removes nothing: the grant must belong
  // to the strip in the path.
  author.del(path_of("two") + "/" + id).expect_bare(204);
  EXPECT_EQ(listed().size(), 1U);
  author.del(path + "/" + id).expect_bare(204);
  guest.get(path).expect_bare(403);

  const Json role{{"userId", guest.account_id}, {"workspaceId", workspace}, {"role", "operator"}};
  admin.post("/api/rbac/assign-role", role).expect(200);
  guest.get(path).expect(200);
  admin.post("/api/rbac/remove-role", role).expect(200);
  guest.get(path).expect_bare(403);
}

TEST_P(Grants, ADecisionBegunBeforeADemotionIsNotKept) {
  // Started before the lock is taken, so that the start itself cannot run into it.
  server.start();
  auto holder = db.connect();
  // LOCK without a mode is ACCESS EXCLUSIVE, which stops even reads, so the member's request
  // stalls in the middle of its decision.
  holder.exec("BEGIN; LOCK workspace_policies");
  // The explicit launch policy makes the request begin now; a deferred one would wait for
  // begun.get(), and the block awaited next would not come.
  auto begun = std::async(std::launch::async, [&] { member.get(path).expect(200); });
  eventually([&] { return db.blocked() == 1; });
  admin.post("/api/rbac/remove-role", {{"userId", member.account_id}, {"workspaceId", workspace}, {"role", "operator"}})
      .expect(200);
  holder.exec("COMMIT");
  begun.get();
  // The stalled request still ends with 200. Had its outcome been stored after the role was
  // removed, this one would get 200 too.
  member.get(path).expect_bare(403);
}

TEST_P(Grants, AreManagedWithTheShareRightWhichOnlyPlansHave) {
  author.post(path, body({{"canWrite", true}, {"canDelete", true}})).expect(200);
  for (const auto* caller : {&guest, &member}) {
    caller->post(path, body()).expect_bare(403);
    caller->del(path + "/" + newest()).expect_bare(403);
  }

  author.post(path, body({{"canShare", true}})).expect(200);
  // The guest's post replaces the guest's own grant, so it must ask for canShare again, or the
  // delete below would be refused. On a fill the flag is accepted but gives no right.
  guest.post(path, body({{"canShare", true}})).expect(kind == "plan" ? 200 : 403);
  guest.del(path + "/" + newest()).expect_bare(kind == "plan" ? 204 : 403);
}

TEST_P(Grants, NeedASessionThatMayEnterTheWorkspace) {
  admin.post(path, body({{"subjectId", outsider.account_id}, {"canShare", true}})).expect(200);
  const std::vector<Access> elsewhere{{outsider.workspace_id, "admin"}};
  // These three would pass by their grant, admin role or authorship; what they lack is a session
  // that reaches this workspace.
  for (const auto& caller : {outsider, add_session(admin.account_id, elsewhere), add_session(author.account_id, {})}) {
    caller.get(path).expect_bare(403);
    caller.post(path, body()).expect_bare(403);
    caller.del(path + "/" + newest()).expect_bare(403);
  }
  add_session(admin.account_id, {elsewhere[0], {workspace, "admin"}}).post(path, body()).expect(200);
}

TEST_P(Grants, RefuseBadRequests) {
  add_strip_row(db, "other", kind == "plan" ? "fill" : "plan", workspace, admin.account_id);
  anonymous.get(path).expect_bare(401);
  admin.get(path_of("other")).expect_bare(404);
  admin.post(path_of("none"), body()).expect_bare(404);
  admin.del(path + "/1").expect_text(400, "Invalid URL: ");
  // The loop variable hides the fixture's `kind`. Values of a wrong JSON type here give 400,
  // unlike the unknown string "User" below, which gives 422.
  for (const Json& kind : {Json(nullptr), Json(0), Json(true)})
    admin.post(path, body({{"subjectType", kind}})).expect(400);
  // A good body sent to this path gives 404, so 422 shows that the body is checked before the
  // strip is looked up.
  for (const Json& change : {Json{{"subjectType", "User"}}, Json{{"canRead", 1}}, Json{{"expiresAt", "2030-01-01"}}})
    admin.post(path_of("none"), body(change)).expect(422);
}

TEST_P(Grants, AnUnreadableRowFailsTheListing) {
  admin.post(path, body()).expect(200);
  // The constraint has to go first, or the database would refuse the value. One such row fails the
  // whole listing, and the cause goes to the log.
  db.exec(
      fmt::format("ALTER TABLE {0}_permissions DROP CONSTRAINT {0}_permissions_subject_type_check;"
                  "UPDATE {0}_permissions SET subject_type = 'admin'",
                  kind));
  admin.get(path).expect_bare(500);
  EXPECT_THAT(server.wait_for_log("Failed to list " + kind + " permissions: "),
              testing::HasSubstr(R"(invalid value "admin" for enum SubjectType)"));
}

}  // namespace
}  // namespace velunda::test
