/*
 * Exercises POST /api/external/fills, where a key in the X-API-Key header takes the place of a
 * login and answers are named by the labels of the plan's fields. The fixture stores a plan and a
 * key for member; send posts a whole request, and update builds one that names an existing fill.
 * Results are read back from two places that must agree: the row in strips and the strip file, to
 * which changes are appended as facts.
 */
#include <regex>

#include "support/forms.hpp"
#include "support/races.hpp"

namespace velunda::test {
namespace {

using testing::HasSubstr;
using testing::Not;

// On the owner's login, where only the statements themselves keep workspaces apart.
class ExternalFills : public ApiTest {
 protected:
  ExternalFills() {
    server.use_owner_pool();
    put_plan(server, admin, "plan", plan);
    add_key(member, key);
  }

  // Stores a hash and the first eight characters. The keys that the first test adds begin with
  // vlu_0000 like the fixture's, so the prefix alone cannot tell them apart and the hash has to
  // decide. The label keeps the plain text, by which a test finds the row again.
  void add_key(const Member& owner, const std::string& text) {
    db.exec(R"(INSERT INTO api_keys (key_hash, key_prefix, workspace_id, created_by, label)
               VALUES (crypt($1, gen_salt('bf', 4)), left($1, 8), $2, $3, $1))",
            text, owner.workspace_id, owner.account_id);
  }

  Reply send(const Json& body) const { return send(body, key); }
  Reply send(const Json& body, const std::string& with_key) const {
    return anonymous.with_header("X-API-Key", with_key).post("/api/external/fills", body);
  }
  Reply update(const std::string& id, const Json& fields) const {
    return send({{"planId", "plan"}, {"fillId", id}, {"fields", fields}});
  }

  const std::string key = "vlu_0000-member";
  const Json new_ada = {{"planId", "plan"}, {"fields", {{"Name", "Ada"}}}};
  // Two fields share the label Name; the tests expect an answer to go to the first, e:name.
  const Facts plan = PlanFacts()
                         .section("person", "Person")
                         .field("person", "name", "Name")
                         .field("person", "born", "Born", "date")
                         .field("person", "namesake", "Name")
                         .facts;
};

TEST_F(ExternalFills, AdmitOnlyALiveKeyAndActAsItsOwner) {
  // Spoils the fixture's key only, as the other two are added afterwards. A hash that cannot match
  // must not keep the valid keys with the same prefix from working.
  db.exec("UPDATE api_keys SET key_hash = 'damaged'");
  add_key(outsider, "vlu_0000-outsider");
  add_key(admin, "vlu_0000-admin");

  admin.post("/api/external/fills", new_ada).expect_error(401, "API key required");
  send(new_ada, "vlu_0000-admín").expect_error(401, "API key required");
  for (const auto* wrong : {"vlu_000", "vlu_0000", "vlu_0000-Admin", "vlu_0000-member"})
    send(new_ada, wrong).expect_error(401, "Invalid API key");
  send(new_ada, "vlu_0000-outsider").expect_error(404, "Plan plan not found");
  send(new_ada, "vlu_0000-admin").expect(201);

  db.exec("UPDATE api_keys SET revoked_at = NOW() WHERE label = 'vlu_0000-admin'");
  send(new_ada, "vlu_0000-admin").expect_error(401, "Invalid API key");
  EXPECT_EQ(db.value("SELECT created_by FROM strips WHERE kind = 'fill'"), admin.account_id);

  db.exec("ALTER TABLE api_keys RENAME TO gone");
  send(new_ada).expect_error(500, "Internal server error");
  server.wait_for_log("API key validation error: DB error: ");
}

TEST_F(ExternalFills, TakeTheSeededKeyAndServeOthersWhileItIsChecked) {
  Member owner = admin;
  owner.workspace_id = "20e7bb03-1821-429c-b7bb-ae8f18078f8a";
  owner.account_id = "a1a1a1a1-1111-1111-1111-111111111111";
  db.exec("INSERT INTO workspace (id, name) VALUES ($1, 'Marvost')", owner.workspace_id);
  db.exec("INSERT INTO account (id, name, email) VALUES ($1, 'Owner', 'owner@marvost.example')", owner.account_id);
  put_plan(server, owner, "demo", plan);
  const auto printed = server.run({"--seed-api-key"}).out;
  std::smatch seeded;
  ASSERT_TRUE(std::regex_search(printed, seeded, std::regex("vlu_[0-9a-f]{32}")));

  // A check that kept its connection would let no other request finish before it.
  env["DB_MAX_CONNECTIONS"] = "1";
  server.start();
  auto slow = std::async(std::launch::async,
                         [&] { return send({{"planId", "demo"}, {"fields", {{"Name", "Ada"}}}}, seeded.str()); });
  int served = 0;
  // A zero wait only polls, so refusals are sent until the request with the seeded key is done.
  // The letter n is not a hexadecimal digit, so vlu_none cannot share that key's prefix.
  for (; slow.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++served)
    send(new_ada, "vlu_none").expect(401);
  slow.get().expect(201);
  EXPECT_GT(served, 5);
}

TEST_F(ExternalFills, CreateADraftAndThenAppendOnlyWhatChanged) {
  const auto reply = send({{"planId", "plan"}, {"fields", {{"Born", "1815-12-10"}, {"Name", "Ada"}}}}).expect(201);
  const std::string id = reply.json()["fillId"];
  const auto case_number = db.value("SELECT case_number FROM strips WHERE status = 'draft' AND parent_id = 'plan'");
  const auto answer = R"({"fillId":")" + id + R"(","caseNumber":")" + case_number + R"(","created":)";
  reply.expect_body(answer + "true}");
  const auto facts = strip_facts(server, id);
  // Each of the two answers takes two facts, its field and its value, and three more describe the
  // transaction. strip_content leaves those three out, so after the update below it holds 4 + 2 =
  // 6.
  ASSERT_EQ(facts.size(), 7U);
  EXPECT_EQ(facts[2], (Fact{facts[3].e, "FillFieldPlan", "e:name", true, facts[0].tx}));
  EXPECT_EQ(facts[5], (Fact{facts[0].tx, "tx/email", "s:" + member.email, true, facts[0].tx}));

  const auto updated_at = db.value("SELECT updated_at FROM strips WHERE id = $1", id);
  update(id, {{"Born", "1815-12-10"}, {"Name", "Ada"}}).expect(200).expect_body(answer + "false}");
  EXPECT_EQ(db.value("SELECT updated_at FROM strips WHERE id = $1", id), updated_at);

  // Neither the status locked nor a deletion date stops an update; the lock column does, as the
  // test of bad requests shows.
  db.exec("UPDATE strips SET status = 'locked', deleted_at = NOW()");
  update(id, {{"Born", "1815-12-10"}, {"Name", "Augusta"}}).expect(200);
  const auto content = strip_content(server, id);
  ASSERT_EQ(content.size(), 6U);
  // The old value is withdrawn and the new one added under the same entity and transaction. Born
  // was sent unchanged and gets no fact.
  EXPECT_EQ(content[4], (Fact{facts[3].e, "FillValue", "s:Ada", false, content[5].tx}));
  EXPECT_EQ(content[5], (Fact{facts[3].e, "FillValue", "s:Augusta", true, content[4].tx}));
}

TEST_F(ExternalFills, UpdateTheLastAnswerAndCompareInCanonicalForm) {
  const auto facts =
      FillFacts().answer("born", "d:1815-02-01").answer_in("a", "name", "s:Ada").answer_in("b", "name", "s:Bea").facts;
  put_fill(server, admin, "fill", "plan", facts);
  // 1815-2-1 equals the stored 1815-02-01 once normalised and adds nothing. Of the two people, a
  // is already Ada, so only by comparing with the last, Bea, do the two new facts arise.
  update("fill", {{"Born", "1815-2-1"}, {"Name", "Ada"}}).expect(200);
  const auto content = strip_content(server, "fill");
  ASSERT_EQ(content.size(), facts.size() + 2);
  EXPECT_EQ(content.back().e, "b-name");
}

TEST_F(ExternalFills, RefuseBadRequestsWithoutATrace) {
  put_plan(server, admin, "other", plan);
  put_fill(server, admin, "stray", "other");
  put_fill(server, outsider, "theirs", "plan");
  put_fill(server, admin, "held", "plan");
  db.exec(R"(UPDATE strips SET lock = '{"reason":"repair"}' WHERE id = 'held')");

  // The plan none does not exist either, so this also fixes the order: empty fields are refused
  // before the plan is looked up.
  send({{"planId", "none"}, {"fields", Json::object()}}).expect_error(400, "fields must contain at least one entry");
  send({{"planId", "stray"}, {"fields", {{"Name", ""}}}}).expect_error(404, "Plan stray not found");
  send({{"planId", "plan"}, {"fields", {{"name", ""}, {"Name", ""}, {"Name ", ""}}}})
      .expect_error(400, "Unresolved field names: Name , name");
  send({{"planId", "plan"}, {"fields", {{"Born", "1815-12-10"}, {"Name", nullptr}}}})
      .expect_error(400, "Expected string for text field, got null");
  update("theirs", {{"Name", ""}}).expect_error(404, "Fill theirs not found");
  update("stray", {{"Name", ""}}).expect_error(400, "Fill does not belong to the specified plan");
  update("held", {{"Name", ""}}).expect(409).expect_body(R"({"error":"Strip is locked","lock":{"reason":"repair"}})");
  // The three are those stored at the top. Stored without answers, held has no file, and the
  // refused update must not create one.
  EXPECT_EQ(db.count("strips WHERE kind = 'fill'"), 3);
  EXPECT_FALSE(exists(strip_file(server, "held")));
}

TEST_F(ExternalFills, TakeTurnsOnABlankDraftButDoNotReplaceALostFile) {
  put_fill(server, admin, "fill", "plan");
  server.start();
  for (const auto& reply : overlap(
           db, "SELECT FROM strips WHERE id = 'fill' FOR UPDATE", [&] { return update("fill", {{"Name", "Ada"}}); },
           [&] { return update("fill", {{"Name", "Bea"}}); }))
    reply.expect(200);
  const auto content = strip_content(server, "fill");
  // The first update writes two facts, the second a withdrawal and a new value. Two updates that
  // both saw a blank draft would also leave four, but under different entities, which the next
  // check rules out.
  ASSERT_EQ(content.size(), 4U);
  EXPECT_EQ(content.front().e, content.back().e);

  remove(strip_file(server, "fill"));
  update("fill", {{"Name", "Cy"}}).expect_error(500, "Internal server error");
  server.wait_for_log("Failed to read fill: ");
}

TEST_F(ExternalFills, ShowInTheExport) {
  const auto facts = FillFacts().answer("name", "s:Ada").facts;
  admin.post("/api/fills/save", {{"fillId", "fill"}, {"planId", "plan"}, {"datoms", facts}, {"summary", {{"kept", 1}}}})
      .expect(200);
  ASSERT_EQ(db.count("strips WHERE summary ? 'structured_xml'"), 1);

  // The save left a structured_xml in the summary. The update has to drop it, or the export could
  // still show Ada, and must leave the other keys alone.
  update("fill", {{"Name", "Augusta"}}).expect(200);
  const auto exported = admin.get("/api/fills/fill/xml?workspaceId=" + workspace).expect(200);
  EXPECT_EQ(exported.header("x-plan-version-stale"), "");
  EXPECT_THAT(exported.body, AllOf(HasSubstr(">Augusta<"), Not(HasSubstr(">Ada<"))));
  EXPECT_EQ(db.value("SELECT summary FROM strips WHERE id = 'fill'"), R"({"kept": 1})");

  // PostgreSQL refuses to delete a key from a JSON number, so a summary that is no object needs
  // its own case.
  db.exec("UPDATE strips SET summary = '7' WHERE id = 'fill'");
  update("fill", {{"Name", "Ada"}}).expect(200);
}

}  // namespace
}  // namespace velunda::test
