/*
 * Tests the chat endpoints against a scripted peer that plays the model provider. A caller loads
 * or creates a plan, which the server then holds for the account; tool calls in the provider's
 * answers edit that held plan, and a save appends the new transactions to the stored strip. Tests
 * therefore compare two states: held_by() reads the plan in memory, appended() what reached the
 * file beyond its first facts. edit() scripts one whole turn and needs a plan to be loaded or
 * created first.
 */
#include <atomic>
#include <future>

#include "support/api.hpp"
#include "support/forms.hpp"
#include "support/peer.hpp"

namespace velunda::test {
namespace {

using testing::ElementsAre;
using testing::HasSubstr;
using testing::StartsWith;

Json operations(const Json& operation) { return {{"operations", Json::array({operation})}}; }
Json retitle(const std::string& title) {
  return operations({{"op", "rename_section"}, {"sectionId", "s"}, {"newTitle", title}});
}

Answer mistral_says(const Json& message) { return Answer::json({{"choices", Json::array({{{"message", message}}})}}); }
// The arguments may be JSON text or an object; mistral_calls() passes text, and the ten-round test
// both.
Json mistral_call(const std::string& id, const Json& arguments) {
  return {{"id", id}, {"function", {{"name", "apply_operations"}, {"arguments", arguments}}}};
}
Answer mistral_calls(const Json& input) {
  return mistral_says({{"tool_calls", Json::array({mistral_call("call", input.dump())})}});
}

// On the owner's login, where only the statements themselves keep workspaces apart.
class Chat : public ApiTest {
 protected:
  Chat() {
    server.use_owner_pool();
    env["MISTRAL_BASE_URL"] = provider.url();
    // Asked for with a slash, yet requests must still arrive at /v1/messages.
    env["ANTHROPIC_BASE_URL"] = provider.url("/");
    put_plan(server, admin, "plan", stored);
  }

  static Reply load(const Client& client, const std::string& id = "plan") {
    return client.post("/api/chat/plan/load", {{"planId", id}});
  }
  static Reply save(const Client& client) { return client.post("/api/chat/plan/save"); }
  static Reply rollback(const Client& client, const std::string& tx_id) {
    return client.post("/api/chat/plan/rollback", {{"txId", tx_id}});
  }
  // The extra field shows what is passed on: the Anthropic request keeps it, the Mistral one
  // leaves it out.
  static Reply say(const Client& client, const std::string& key = "own-key") {
    const Json message{{"role", "user"}, {"content", "Hi"}, {"extra", 1}};
    return client.post("/api/chat/message", {{"messages", Json::array({message})}, {"apiKey", key}});
  }
  // Rolls back a transaction that does not exist, which changes nothing and answers with all facts
  // held. It needs a loaded plan.
  static Facts held_by(const Client& client) { return rollback(client, "none").expect(200).json()["rawDatoms"]; }

  // The last answer repeats.
  void script(const std::vector<Answer>& answers) {
    // The counter is shared, so copies of the handler go on from one position: two answers give
    // indexes 0, 1, 1 and so on. The list must not be empty, or size() - 1 would wrap around.
    provider.on("POST", "/v1/*", [answers, next = std::make_shared<std::atomic<std::size_t>>()](const PeerRequest&) {
      return answers[std::min((*next)++, answers.size() - 1)];
    });
  }

  // Gives the transaction.
  std::string edit(const Client& client, const Json& input) {
    // The first answer calls the tool and the second, having no tool call, ends the turn. The edit
    // stays in memory until save().
    script({mistral_calls(input), mistral_says({{"content", "Done"}})});
    return say(client).expect(200).json().at("txIds").at(0);
  }

  Facts appended() {
    // Relies on the file still beginning with the stored facts, as saving only appends.
    const auto facts = strip_facts(server, "plan");
    return {facts.begin() + std::ssize(stored), facts.end()};
  }

  Peer provider;
  // Already carries a tx/email for tx-1, so a save that stamped it again would show up in
  // appended().
  const Facts stored = PlanFacts().section("s", "A").add({"tx-1", "tx/email", "s:first@example.com"}).facts;
};

TEST_F(Chat, NeedsAKeyAndThenAPlan) {
  env["MISTRAL_API_KEY"] = "";
  anonymous.get("/api/chat/status").expect_bare(401);
  admin.get("/api/chat/status").expect_body(R"({"hasApiKey":false})");
  say(admin, "").expect_error(400, "API key required — set MISTRAL_API_KEY or ANTHROPIC_API_KEY env var");
  for (const auto& reply : {say(admin), save(admin), rollback(admin, "tx")}) reply.expect_error(400, "No plan loaded");
  EXPECT_EQ(provider.connections(), 0U);
}

TEST_F(Chat, ListsAndLoadsWhatTheCallerMayRead) {
  db.exec("INSERT INTO workspace_policies (workspace_id, operator_can_read_all_plans) VALUES ($1, false)", workspace);
  put_plan(server, member, "own", stored);
  put_plan(server, member, "deleted", stored);
  put_plan(server, member, "rootless", {{"s", "SectionTitle", "s:A"}});
  put_plan(server, outsider, "foreign", stored);
  // The copies are created one minute apart, so number 101 is the newest. With the plan itself and
  // the member's, the admin could see more than the 100 that are listed.
  db.exec(R"(UPDATE strips SET deleted_at = now() WHERE id IN ('deleted', 'rootless');
             UPDATE strips SET archived_at = now() WHERE id = 'own';
             INSERT INTO strips (id, kind, workspace_id, strip_source_id, name, path, created_by, created_at)
             SELECT n, kind, workspace_id, strip_source_id, n, n, created_by, now() + n * interval '1 minute'
             FROM strips, generate_series(1, 101) n WHERE id = 'plan')");

  member.get("/api/chat/plans").expect_body(R"({"plans":[{"id":"own","name":"own"}]})");
  const auto plans = admin.get("/api/chat/plans").json()["plans"];
  EXPECT_EQ(plans.size(), 100U);
  EXPECT_EQ(plans[0]["id"], "101");

  EXPECT_THAT(load(member, "deleted").expect(200).body,
              HasSubstr(R"(]},"rawDatoms":[{"a":"Form","e":"form","op":true,"tx":"tx-1","v":"e:form-root"},)"));
  load(member).expect_error(403, "Permission denied");
  load(member, "rootless").expect(500);
  server.wait_for_log("Failed to derive snapshot: Missing root entity in strip");
  // Neither the denied load nor the broken one replaced the plan loaded before them.
  EXPECT_EQ(held_by(member), stored);
  load(admin, "foreign").expect(500);
}

TEST_F(Chat, GivesANewPlanItsRowOnce) {
  db.exec("INSERT INTO workspace_policies (workspace_id, operator_can_read_all_plans) VALUES ($1, false)", workspace);
  const auto plan = member.post("/api/chat/plan/new").expect(200).json();
  const std::string id = plan["planId"];
  const std::string form = plan["snapshot"]["form"]["formId"];
  const std::string section = plan["snapshot"]["form"]["rootSectionId"];
  EXPECT_EQ(plan["rawDatoms"].get<Facts>(),
            (Facts{{plan["snapshot"]["form"]["rootId"], "Form", "e:" + form, true, "tx:init"},
                   {form, "RootSection", "e:" + section, true, "tx:init"},
                   {form, "FormTitle", "s:Untitled Form", true, "tx:init"},
                   {section, "SectionTitle", "s:Untitled Form", true, "tx:init"},
                   {section, "SectionItemOrder", "s:a0", true, "tx:init"},
                   {section, "SectionPoly", "b:false", true, "tx:init"}}));
  // Undoing the first transaction would leave no root to derive from, so it fails, and the plan
  // stays usable for the save below.
  rollback(member, "tx:init").expect(500);
  load(member, id).expect(403);

  save(member).expect_body(R"({"ok":true,"planId":")" + id + R"("})");
  edit(member, operations({{"op", "rename_plan"}, {"newName", "Survey"}}));
  save(member).expect(200);
  EXPECT_EQ(strip_content(server, id), held_by(member));
  EXPECT_THAT(db.rows("SELECT name, created_by FROM strips WHERE id = $1", id),
              ElementsAre(ElementsAre("Survey", member.account_id)));

  // The row goes but the session still knows the plan was saved once, so save() reports it missing
  // and makes no new row.
  db.exec("CREATE TABLE erased AS SELECT * FROM strips; DELETE FROM strips");
  save(member).expect_error(404, "Plan not found");
  db.exec("INSERT INTO strips SELECT * FROM erased");
  load(member, id).expect(200);  // the earlier refusal has left the cache
}

TEST_F(Chat, SavesEachTransactionOnceAndStampsNoOther) {
  load(admin).expect(200);
  save(admin).expect(200);
  EXPECT_EQ(appended(), Facts{});

  const auto tx = edit(admin, retitle("B"));
  std::vector<std::future<Reply>> saves(4);
  // The four saves overlap on one held plan; the facts below must appear once, not up to four
  // times.
  for (auto& reply : saves) reply = std::async(std::launch::async, [&] { return save(admin); });
  for (auto& reply : saves) reply.get().expect(200);
  // One retraction, one assertion and three facts on the transaction itself. The time can't be
  // foreseen, so only its attribute is compared.
  EXPECT_THAT(
      appended(),
      ElementsAre(Fact{"s", "SectionTitle", "s:A", false, tx}, Fact{"s", "SectionTitle", "s:B", true, tx},
                  Fact{tx, "tx/user_id", "s:" + admin.account_id, true, tx},
                  Fact{tx, "tx/email", "s:" + admin.email, true, tx}, testing::Field(&Fact::a, "tx/timestamp")));
}

TEST_F(Chat, UndoesStoredTransactionsThatWereRolledBack) {
  load(admin).expect(200);
  const auto first = edit(admin, retitle("B"));
  const auto second = edit(admin, retitle("C"));
  save(admin).expect(200);
  load(admin).expect(200);
  // Added and undone between two saves, so it must leave no trace in the file.
  rollback(admin, edit(admin, retitle("never stored"))).expect(200);
  // Undone newest first: C back to B, then B back to A.
  rollback(admin, second).expect(200);
  rollback(admin, first).expect(200);
  const auto third = edit(admin, retitle("D"));
  save(admin).expect(200);
  save(admin).expect(200);

  auto facts = appended();
  // Ten facts come from the two saved edits, five each. Then come four that undo them and two for
  // D, followed by three stamps for each of the two new transactions. The second save adds
  // nothing.
  ASSERT_EQ(facts.size(), 10U + 6 + 6);
  const auto undo = facts[10].tx;
  EXPECT_EQ(facts[17], (Fact{undo, "tx/email", "s:" + admin.email, true, undo}));
  EXPECT_EQ(Facts(facts.begin() + 10, facts.begin() + 16), (Facts{{"s", "SectionTitle", "s:C", false, undo},
                                                                  {"s", "SectionTitle", "s:B", true, undo},
                                                                  {"s", "SectionTitle", "s:B", false, undo},
                                                                  {"s", "SectionTitle", "s:A", true, undo},
                                                                  {"s", "SectionTitle", "s:A", false, third},
                                                                  {"s", "SectionTitle", "s:D", true, third}}));
  EXPECT_EQ(load(admin).json()["snapshot"]["sections"][0]["title"], "D");
}

TEST_F(Chat, KeepsTheEditsOfASaveThatIsRefused) {
  for (const auto* client : {&member, &admin}) {
    load(*client).expect(200);
    edit(*client, retitle("B"));
  }
  save(member).expect_error(403, "Permission denied");
  db.exec(R"(UPDATE strips SET lock = '{"reason":"other"}')");
  save(admin).expect(409).expect_json({{"error", "Strip is locked"}, {"lock", {{"reason", "other"}}}});
  EXPECT_EQ(appended(), Facts{});
  EXPECT_EQ(db.value("SELECT name FROM strips"), "plan");

  db.exec("UPDATE strips SET lock = NULL");
  save(admin).expect(200);
  // Five facts are the admin's edit alone; the member's never arrives.
  EXPECT_EQ(appended().size(), 5U);
}

TEST_F(Chat, ShowsASessionOnlyToLoginsThatReachItsWorkspace) {
  add_membership(admin.account_id, outsider.workspace_id, "admin");
  // All three logins belong to one account. The limited one doesn't reach the plan's workspace and
  // sees no loaded plan; moved reaches it as the second in its list, so it can edit what admin
  // loaded.
  const auto limited = add_session(admin.account_id, {{outsider.workspace_id, "admin"}});
  const auto moved = add_session(admin.account_id, {{outsider.workspace_id, "admin"}, {workspace, "admin"}});
  load(admin).expect(200);

  for (const auto& reply : {say(limited), save(limited), rollback(limited, "tx")})
    reply.expect_error(400, "No plan loaded");
  edit(moved, retitle("B"));
  // Editing is allowed, but the save doesn't find the plan from the workspace that moved has
  // first.
  save(moved).expect_error(404, "Plan not found");
  EXPECT_EQ(appended(), Facts{});
}

TEST_F(Chat, RunsTheToolLoopWithAnthropic) {
  env["ANTHROPIC_API_KEY"] = "secret";
  // One call has a number for a name, one has no name, and the last has neither id nor input.
  const Json blocks{{{"type", "text"}, {"text", "Working"}},
                    {{"type", "tool_use"}, {"id", "one"}, {"name", 7}, {"input", retitle("Bé")}},
                    {{"type", "tool_use"}, {"id", "two"}, {"input", retitle("C")}},
                    {{"type", "tool_use"}}};
  const Json texts{
      {{"type", "text"}, {"text", "A"}}, {{"type", "text"}, {"text", 1}}, {{"type", "text"}, {"text", "B"}}};
  script({Answer::json({{"content", blocks}}), Answer::json({{"content", texts}})});
  admin.get("/api/chat/status").expect_body(R"({"hasApiKey":true})");
  load(admin).expect(200);

  const auto reply = say(admin).expect(200);
  const auto turn = reply.json();
  EXPECT_THAT(reply.body, StartsWith(R"({"message":"A\nB","snapshot":{"form":)"));
  EXPECT_EQ(turn["snapshot"]["sections"][0]["title"], "C");
  EXPECT_EQ(turn["rawDatoms"].get<Facts>(), held_by(admin));
  EXPECT_THAT(reply.body,
              HasSubstr(R"({"input":null,"isError":true,"name":null,"result":"Error: missing operations array"}],)"
                        R"("txIds":[)"));

  // Requests count from 0, so this is the second, which carries the results of the tools.
  const auto request = provider.wait_for_request(1);
  EXPECT_EQ(request.target, "/v1/messages");
  EXPECT_EQ(request.header("x-api-key"), "secret");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_THAT(request.body, StartsWith(R"({"max_tokens":4096,"messages":[{"content":"Hi","extra":1,"role":"user"},)"));
  EXPECT_THAT(request.body, HasSubstr(R"("model":"claude-sonnet-4-20250514","system":"You are a form plan)"));
  const auto sent = request.json();
  // The system prompt is rebuilt for the second round, here with the title after both edits.
  EXPECT_THAT(sent["system"].get<std::string>(), HasSubstr(R"("title": "C")"));
  EXPECT_EQ(sent["tools"][0]["name"], "apply_operations");
  EXPECT_EQ(sent["messages"][1], (Json{{"role", "assistant"}, {"content", blocks}}));

  const auto results = sent["messages"][2]["content"];
  const std::string result = results[0]["content"];
  EXPECT_THAT(result, StartsWith("Operations applied successfully. Transaction: " +
                                 turn["txIds"][0].get<std::string>() + "\n\nUpdated snapshot:\n{\n"));
  // Taken straight after the first call, before the second changed the title to C.
  EXPECT_THAT(result, HasSubstr(R"("title": "Bé")"));
  // The caller gets at most 500 bytes of the result, the provider all of it.
  EXPECT_EQ(turn["toolCalls"][0],
            (Json{{"name", 7}, {"input", retitle("Bé")}, {"isError", false}, {"result", result.substr(0, 500)}}));
  EXPECT_EQ(results[1]["tool_use_id"], "two");
  // A call without an id is still answered, with an empty one.
  EXPECT_EQ(results[2], (Json{{"type", "tool_result"},
                              {"tool_use_id", ""},
                              {"content", "Error: missing operations array"},
                              {"is_error", true}}));

  script({Answer::json({{"content", "text"}})});
  say(admin).expect(500);
  server.wait_for_log("Missing content in Anthropic response");
}

TEST_F(Chat, RunsTheToolLoopWithMistralTenTimesAtMost) {
  env["MISTRAL_API_KEY"] = "secret";
  env["ANTHROPIC_API_KEY"] = "other";
  const Json message{{"role", "assistant"},
                     {"tool_calls",
                      {mistral_call("text", retitle("B").dump()), mistral_call("object", retitle("C")),
                       mistral_call("broken", "{"), mistral_call("unknown", operations({{"op", "x"}}))}}};
  // The one answer repeats and always calls tools, so only the limit ends the turn.
  script({mistral_says(message)});
  load(admin).expect(200);

  const auto turn = say(admin).expect(200).json();
  EXPECT_EQ(turn["message"], "Completed (reached max tool iterations)");
  // Two of the four calls succeed in each of ten rounds: 2 x 10 = 20.
  EXPECT_EQ(turn["txIds"].size(), 20U);
  EXPECT_EQ(turn["toolCalls"][0]["input"], retitle("B"));
  EXPECT_EQ(turn["toolCalls"][2]["input"], Json::object());
  ASSERT_EQ(provider.requests().size(), 10U);

  const auto request = provider.wait_for_request(1);
  EXPECT_EQ(request.target, "/v1/chat/completions");
  // The key from the environment wins over the own-key that say() sends, and with both set Mistral
  // wins over Anthropic.
  EXPECT_EQ(request.header("authorization"), "Bearer secret");
  EXPECT_EQ(request.header("content-type"), "application/json");
  EXPECT_THAT(request.body, HasSubstr(R"("model":"mistral-medium-latest","tool_choice":"auto","tools":[{"function":)"));
  EXPECT_EQ(request.json()["tools"][0]["function"]["parameters"]["type"], "object");
  const auto messages = request.json()["messages"];
  ASSERT_EQ(messages.size(), 7U);
  EXPECT_EQ(messages[0]["role"], "system");
  EXPECT_EQ(messages[1], (Json{{"role", "user"}, {"content", "Hi"}}));
  EXPECT_EQ(messages[2], message);
  EXPECT_EQ(messages[6],
            (Json{{"role", "tool"}, {"tool_call_id", "unknown"}, {"content", "Error: Unknown operation: x"}}));
}

TEST_F(Chat, LosesTheEditsOfATurnThatFails) {
  load(admin).expect(200);
  // A line break can't go into a header, so the turn fails before any request is sent.
  say(admin, "own-key\r\nX-Injected: 1").expect(500);
  EXPECT_EQ(provider.requests().size(), 0U);

  const std::pair<Answer, std::string> failures[] = {
      {Answer::garbage("nonsense"), "Mistral API request failed: "},
      {{.status = 429, .body = "slow down"}, "Mistral API error (429 Too Many Requests): slow down"},
      {{.body = "<html>"}, "Failed to parse Mistral response: "},
      {Answer::json({{"choices", Json::array()}}), "Missing choices in Mistral response"}};
  for (const auto& [answer, logged] : failures) {
    // The first round edits the plan and the second fails, so there is an edit to lose.
    script({mistral_calls(retitle("B")), answer});
    say(admin).expect_error(500, "Internal server error");
    server.wait_for_log(logged);
  }
  EXPECT_EQ(held_by(admin), stored);
  EXPECT_THAT(server.log(), testing::Not(HasSubstr("own-key")));
}

TEST_F(Chat, HoldsUpNobodyAndKeepsNothingWhileTheProviderIsSilent) {
  env["REQUEST_TIMEOUT_SECS"] = "3";
  // With a single connection the save below could not finish if the turn kept it while waiting for
  // the provider.
  env["DB_MAX_CONNECTIONS"] = "1";
  script({mistral_calls(retitle("B")), Answer::never()});
  load(admin).expect(200);

  auto turn = std::async(std::launch::async, [&] { return say(admin); });
  provider.wait_for_request(1);
  save(admin).expect(200);
  // The turn is still waiting, so the save did not wait for it.
  EXPECT_EQ(turn.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  turn.get().expect_bare(408);
  EXPECT_EQ(held_by(admin), stored);
}

TEST_F(Chat, StoresNothingOfATurnWhosePlanWasReplaced) {
  load(admin).expect(200);
  std::promise<void> replaced;
  provider.on("POST", "/v1/*", [done = replaced.get_future().share()](const PeerRequest&) {
    // Holds the answer back until the plan is replaced, for no longer than patience so that a
    // failed test ends.
    done.wait_for(patience);
    return mistral_calls(retitle("B"));
  });

  auto turn = std::async(std::launch::async, [&] { return say(admin); });
  // The turn must have started on the old plan before a new one takes its place.
  provider.wait_for_request();
  const Facts successor = admin.post("/api/chat/plan/new").json()["rawDatoms"];
  replaced.set_value();
  EXPECT_EQ(turn.get().expect(200).json()["snapshot"]["sections"][0]["title"], "B");
  EXPECT_EQ(held_by(admin), successor);
}

}  // namespace
}  // namespace velunda::test
