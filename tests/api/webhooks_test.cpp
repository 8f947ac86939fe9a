/*
 * Covers webhooks from both ends: their management over the API, and their delivery when a fill is
 * submitted. The first group of tests creates, changes and deletes settings and checks that
 * refusals and other workspaces leave them alone. The second writes settings straight into the
 * table, points them at a local endpoint, submits fills and compares the results in the reply with
 * the requests that arrived. Its last tests hold the endpoint's answer back to see what else can
 * still proceed.
 */
#include <future>

#include "support/api.hpp"
#include "support/peer.hpp"
#include "support/strips.hpp"

namespace velunda::test {
namespace {

using testing::ElementsAre;
using testing::MatchesRegex;
using testing::StartsWith;

// Written as a UUID because a webhook's planId has to be one.
const std::string plan = "0b9d5d0e-6f0c-4b55-9a57-0d1c3f6f7a11";

// On the owner's login, where only the statements themselves keep workspaces apart.
class Webhooks : public ApiTest {
 protected:
  Webhooks() { server.use_owner_pool(); }

  // The changes replace top-level keys of a valid body, so a test names just what it is about.
  Reply create(const Json& changes = Json::object()) {
    Json body{{"name", "CRM"}, {"url", "https://example.org/in"}, {"format", "json"}};
    body.update(changes);
    return member.post("/api/webhooks", body);
  }

  static std::string path_of(const Json& config) { return "/api/webhooks/" + config["id"].get<std::string>(); }

  // Sends a read, an update, a deactivation and a deletion before it checks the first reply, and
  // expects the same error from each.
  static void expect_by_id(const Client& client, const std::string& path, int status, std::string_view error) {
    for (const auto& reply : {client.get(path), client.put(path, {{"name", "Other"}}),
                              client.patch(path + "/deactivate", nullptr), client.del(path)})
      reply.expect_error(status, error);
  }
};

TEST_F(Webhooks, AreManagedByAnyMember) {
  const auto first = create({{"headers", {{"b", "2"}, {"aa", 1}}}, {"planId", ""}}).expect(201);
  // The pattern also fixes the order of the keys. The header names come back sorted, the number 1
  // stays a number, and a secret of 64 hex digits was made up by the server.
  EXPECT_THAT(first.body,
              MatchesRegex(R"(\{"id":"[-0-9a-f]{36}","workspaceId":")" + workspace +
                           R"(","name":"CRM","url":"https://example.org/in","format":"json",)"
                           R"("triggerEvent":"fill_save","headers":\{"aa":1,"b":"2"\},"planId":null,)"
                           R"("secret":"[0-9a-f]{64}","isActive":true,"createdAt":".*Z","updatedAt":".*Z"\})"));
  // A body may also be an array, with the values in the order name, url, format, headers.
  const auto second = member.post("/api/webhooks", {"Array", "http://example.org", "xml", nullptr}).expect(201).json();
  // The list starts with the newest webhook.
  admin.get("/api/webhooks").expect_json({second, first.json()});

  const auto path = path_of(second);
  // Deactivating twice is no error. Afterwards the webhook is gone from the list but can still be
  // fetched by its id.
  for (int i = 0; i < 2; ++i) member.patch(path + "/deactivate", nullptr).expect(200);
  member.get("/api/webhooks").expect_body("[" + first.body + "]");
  EXPECT_EQ(member.get(path).json()["isActive"], false);
  member.del(path).expect_bare(204);
  expect_by_id(member, path, 404, "Webhook not found");
}

TEST_F(Webhooks, KeepWhatAnUpdateLeavesOut) {
  auto config = create({{"headers", {{"A", "1"}}}, {"planId", plan}}).json();
  // Here config is the expected state. The time of change must differ from the last one and is
  // taken over from the reply; everything else must match config after the expected effect is
  // merged in.
  const auto update = [&](const Json& change, const Json& effect) {
    const auto updated = member.put(path_of(config), change).expect(200).json();
    EXPECT_NE(updated["updatedAt"], config["updatedAt"]);
    config["updatedAt"] = updated["updatedAt"];
    config.update(effect);
    EXPECT_EQ(updated, config);
  };
  // Null leaves a setting as it was, and the secret cannot be chosen by the caller, so the
  // expected effect is empty.
  update({{"headers", nullptr}, {"planId", nullptr}, {"secret", "mine"}}, Json::object());
  update({{"planId", ""}}, {{"planId", nullptr}});
  // The headers are plain text here instead of an object, and are stored as sent.
  const Json all{{"name", ""}, {"url", "http://a.example"}, {"format", "xml"}, {"headers", "any"}, {"planId", plan}};
  update(all, all);
}

TEST_F(Webhooks, RefuseBadSettingsAlikeOnCreateAndUpdate) {
  // With this value localhost is still refused below, also when written with a trailing dot.
  env["WEBHOOK_ALLOW_PRIVATE"] = "true";
  const auto config = create().json();
  for (const auto& [change, error] : std::vector<std::pair<Json, std::string>>{
           {{{"url", "http://localhost./"}}, "Webhook URLs must not target localhost"},
           {{{"headers", {{"HOST", "a"}}}}, "Header 'HOST' is reserved and cannot be set as a custom header"},
           {{{"planId", "abc"}}, "Invalid UUID: abc"},
           {{{"format", "yaml"}}, "Invalid format"}}) {
    create(change).expect_error(400, error);
    member.put(path_of(config), change).expect_error(400, error);
  }
  // The list still holds the first webhook unchanged, so no refused creation added one and no
  // refused update was stored in part.
  member.get("/api/webhooks").expect_json(Json::array({config}));
}

TEST_F(Webhooks, StayInTheirWorkspace) {
  const auto config = create().json();
  outsider.get("/api/webhooks").expect_body("[]");
  expect_by_id(outsider, path_of(config), 404, "Webhook not found");
  // The outsider's attempts included an update and a deletion, and none of them took effect.
  member.get(path_of(config)).expect_json(config);
}

TEST_F(Webhooks, AreNotReportedMissingWhenTheDatabaseFails) {
  const auto path = path_of(create().json());
  // With the table renamed the lookups fail, which must not be mistaken for a webhook that does
  // not exist.
  db.exec("ALTER TABLE webhook_configs RENAME TO elsewhere");
  expect_by_id(member, path, 500, "Internal server error");
}

// Adds a plan with one fill and an endpoint that accepts posts on any path. A test overrides the
// answer for single paths, adds webhooks by name and submits; the name ties a result in the reply
// to a request at the endpoint.
class Deliveries : public ApiTest {
 protected:
  Deliveries() {
    env["WEBHOOK_ALLOW_PRIVATE"] = "1";
    put_plan(server, admin, plan);
    put_fill(server, admin, "fill", plan);
    endpoint.on("POST", "/*", Answer{});
  }

  // It is named for its path at the endpoint. `settings` are SQL assignments.
  void add_webhook(const std::string& name, const std::string& settings = "format = 'json'") {
    // Writing to the table directly gets round the checks of the API, so tests can store settings
    // that it would turn down.
    db.exec("INSERT INTO webhook_configs (workspace_id, name, url) VALUES ($1, $2, $3)", workspace, name,
            endpoint.url("/" + name));
    db.exec("UPDATE webhook_configs SET " + settings + " WHERE name = $1", name);
  }

  // Expects status 200 in any case, since failed deliveries are told in the results and not by the
  // status.
  Json submit(const std::string& fill = "fill") {
    return admin.post("/api/fills/" + url_encode(fill) + "/submit").expect(200).json()["webhookResults"];
  }

  // By the database's own HMAC.
  std::string signature(const std::string& name, const std::string& body) {
    // Hashes the body exactly as it arrived with the secret from the row, so it must be given the
    // raw text and not JSON that was parsed and written again.
    return db.value(
        "SELECT 'sha256=' || encode(hmac($2::text, secret, 'sha256'), 'hex') FROM webhook_configs "
        "WHERE name = $1",
        name, body);
  }

  static Json success(const std::string& name) { return {{"name", name}, {"success", true}}; }
  static Json failure(const std::string& name, const std::string& error) {
    return {{"name", name}, {"success", false}, {"error", error}};
  }

  bool submitted() { return db.count("strips WHERE id = 'fill' AND last_submitted_at IS NOT NULL") == 1; }

  Peer endpoint;
};

TEST_F(Deliveries, AreSignedAndComeAsJsonOrXml) {
  // The address mixes markup characters, quotes and text that already looks escaped. The expected
  // "&amp;lt;" below shows that the ampersand of the latter is escaped again, while ü stays as it
  // is.
  db.exec(R"(UPDATE account SET email = '<ü&lt;"''>' WHERE id = $1)", admin.account_id);
  put_fill(server, admin, "a&b", plan);
  add_webhook("json");
  add_webhook("xml", "format = 'xml'");
  EXPECT_EQ(submit("a&b"), (Json{success("json"), success("xml")}));
  server.wait_for_log("Fill a&b submitted, 2 webhooks dispatched (all ok: true)");

  const auto json = endpoint.wait_for_request(0);
  // Read after the submission, so the facts include those that the submission itself added.
  const auto facts = strip_facts(server, "a&b");
  const std::string saved_at = json.json()["saved_at"];
  EXPECT_THAT(saved_at, MatchesRegex(R"([-0-9]{10}T[:.0-9]+\+00:00)"));
  const Json sorted{
      {"datoms", facts}, {"fill_id", "a&b"}, {"plan_id", plan}, {"saved_at", saved_at}, {"workspace_id", workspace}};
  // Compared as text, so the compact form and the order of the keys count, not just the values.
  EXPECT_EQ(json.body, sorted.dump());
  EXPECT_EQ(json.header("content-type"), "application/json");
  EXPECT_EQ(json.header("x-velunda-signature-256"), signature("json", json.body));

  const auto xml = endpoint.wait_for_request(1);
  const auto tx = facts.at(0).tx;
  // Builds one datom with the indentation of the expected document. The values must be passed in
  // already escaped.
  const auto datom = [&](const std::string& e, const std::string& a, const std::string& v) {
    return "    <datom>\n      <e>" + e + "</e>\n      <a>" + a + "</a>\n      <v>" + v +
           "</v>\n      <op>true</op>\n      <tx>" + tx + "</tx>\n    </datom>\n";
  };
  // The submission wrote four facts: the mark on the fill, then the user, the email and the time,
  // which have the transaction's id as their entity.
  EXPECT_EQ(xml.body, "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<fill>\n  <fill_id>a&amp;b</fill_id>\n  <plan_id>" +
                          plan + "</plan_id>\n  <workspace_id>" + workspace + "</workspace_id>\n  <saved_at>" +
                          saved_at + "</saved_at>\n  <datoms>\n" + datom("a&amp;b", "FillSubmitted", "s:true") +
                          datom(tx, "tx/user_id", "s:" + admin.account_id) +
                          datom(tx, "tx/email", "s:&lt;ü&amp;lt;&quot;&apos;&gt;") +
                          datom(tx, "tx/timestamp", facts.at(3).v) + "  </datoms>\n</fill>");
  EXPECT_EQ(xml.header("content-type"), "application/xml");
  EXPECT_EQ(xml.header("x-velunda-signature-256"), signature("xml", xml.body));
}

TEST_F(Deliveries, CarryTheCustomHeadersThatAreTextAndNotReserved) {
  // The number is dropped because it is not text, and HOST and Content-Type because they are
  // reserved. The API would refuse HOST, hence the direct write.
  add_webhook("custom", R"(headers = '{"X-B": "2", "X-Aa": "1", "X-Number": 3, "HOST": "a", "Content-Type": "b"}')");
  add_webhook("unsigned", R"(secret = '', headers = '{"X-Velunda-Signature-256": "forged"}')");
  // JSON turns the escapes into a real line break, which could start a second header. The delivery
  // fails before it is sent, so just two requests arrive.
  add_webhook("split", R"(headers = '{"X-A": "1\r\nX-B: 2"}')");
  EXPECT_EQ(submit(), (Json{success("custom"), success("unsigned"),
                            failure("split", "HTTP error: invalid value of header X-A")}));

  const auto requests = endpoint.requests();
  // Must stop the test on a mismatch, as the requests are indexed below.
  ASSERT_EQ(requests.size(), 2U);
  std::vector<std::string> names;
  for (const auto& [name, value] : requests[0].headers)
    if (name.starts_with("x-") || name == "content-type") names.push_back(name);
  EXPECT_THAT(names, ElementsAre("content-type", "x-velunda-signature-256", "x-aa", "x-b"));
  // Exactly one host header arrives, with the endpoint's own address and not the "a" from the
  // settings.
  EXPECT_THAT(requests[0].header_values("host"), ElementsAre(StartsWith("127.0.0.1:")));
  // The custom header with the signature's name is dropped, although no real signature takes its
  // place.
  EXPECT_FALSE(requests[1].has_header("x-velunda-signature-256"));
}

TEST_F(Deliveries, GoOnlyToTheActiveWebhooksOfThePlan) {
  server.use_owner_pool();
  put_plan(server, admin, "no-uuid");
  put_fill(server, admin, "other", "no-uuid");
  // It names no plan and so applies to the fills of both plans.
  add_webhook("all");
  add_webhook("this", "plan_id = '" + plan + "'");
  add_webhook("that", "plan_id = gen_random_uuid()");
  add_webhook("off", "is_active = false");
  add_webhook("event", "trigger_event = 'other'");
  add_webhook("foreign", "workspace_id = '" + outsider.workspace_id + "'");
  EXPECT_THAT(submit(), testing::UnorderedElementsAre(success("all"), success("this")));
  // A plan whose id is not a UUID can match no plan_id, so the webhook without a plan is the one
  // that remains.
  EXPECT_THAT(submit("other"), ElementsAre(success("all")));
  // Two for the first submission and one for the second, so nothing went to the other webhooks
  // unreported.
  EXPECT_EQ(endpoint.requests().size(), 3U);
}

TEST_F(Deliveries, ThatFailStopNeitherTheOthersNorTheSubmission) {
  endpoint.on("POST", "/silent", Answer::never());
  endpoint.on("POST", "/refusing", Answer{.status = 400});
  endpoint.on("POST", "/moved", Answer{.status = 307, .headers = {{"Location", endpoint.url("/elsewhere")}}});
  for (const auto* name : {"silent", "refusing", "moved"}) add_webhook(name);
  // The results keep the order in which the webhooks were added, though the first takes longest. A
  // redirect counts as a success.
  EXPECT_EQ(submit(), (Json{failure("silent", "HTTP error: operation timed out"),
                            failure("refusing", "HTTP error: 400"), success("moved")}));
  // Following the redirect would have made a fourth request.
  EXPECT_EQ(endpoint.requests().size(), 3U);
  EXPECT_TRUE(submitted());
  server.wait_for_log("3 webhooks dispatched (all ok: false)");
}

TEST_F(Deliveries, ThatCannotBeLookedUpLeaveTheSubmissionStanding) {
  // The server must be up before the table is renamed, so that the submission is what meets the
  // failure.
  server.start();
  db.exec("ALTER TABLE webhook_configs RENAME TO elsewhere");
  const auto results = submit();
  // The failed lookup appears as a single result under a name of its own, in place of results for
  // the webhooks.
  ASSERT_EQ(results.size(), 1U);
  EXPECT_EQ(results[0]["name"], "config_lookup");
  EXPECT_THAT(results[0].value("error", ""), StartsWith("Failed to fetch webhook configs: Database error: "));
  EXPECT_TRUE(submitted());
}

TEST_F(Deliveries, ReachNoInternalAddressUnderAnyName) {
  // The preloaded library answers name lookups, so that inside.test leads to the local endpoint.
  env["LD_PRELOAD"] = resolver_library();
  env.erase("WEBHOOK_ALLOW_PRIVATE");
  add_webhook("literal");
  add_webhook("named", "url = replace(url, '127.0.0.1', 'inside.test')");

  const std::string refusal = "Webhook URL validation failed: Invalid data: Webhook URLs must not target ";
  // The literal address is refused as localhost, while the name is refused for the address it
  // resolves to.
  EXPECT_EQ(submit(), (Json{failure("literal", refusal + "localhost"),
                            failure("named", refusal + "private/internal IP addresses")}));
  // Counts connections rather than requests, so even an attempt to connect would be noticed.
  EXPECT_EQ(endpoint.connections(), 0U);

  // Nothing but the guard was in the way.
  env["WEBHOOK_ALLOW_PRIVATE"] = "1";
  // The running server still has its old environment, so the setting needs a new start.
  server.restart();
  EXPECT_EQ(submit(), (Json{success("literal"), success("named")}));
}

// A proxy would be asked for the checked address, and connect to whatever it is told.
TEST_F(Deliveries, TakeNoProxyFromTheEnvironment) {
  Peer proxy;
  // Both spellings are set, since HTTP clients differ in which they read.
  for (const auto* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
    env[name] = proxy.url();
  env["no_proxy"] = env["NO_PROXY"] = "";
  add_webhook("direct");
  EXPECT_THAT(submit(), ElementsAre(success("direct")));
  EXPECT_EQ(endpoint.requests().size(), 1U);
  EXPECT_EQ(proxy.connections(), 0U);
}

TEST_F(Deliveries, ToASlowEndpointHoldUpNothingElse) {
  // Fewer connections than the five submissions started below, so the pool would run dry if each
  // kept one while it waits.
  env["DB_MAX_CONNECTIONS"] = "4";
  put_plan(server, admin, "quiet");
  put_fill(server, admin, "quiet-fill", "quiet");
  put_plan(server, outsider, "theirs");
  put_fill(server, outsider, "their-fill", "theirs");
  for (const auto* fill : {"a", "b", "c", "d"}) put_fill(server, admin, fill, plan);
  // Bound to one plan, so that the fill "quiet-fill" of the same workspace has no webhook to wait
  // for.
  add_webhook("slow", "plan_id = '" + plan + "'");
  add_webhook("theirs", "workspace_id = '" + outsider.workspace_id + "'");
  std::promise<void> release;
  // The future is shared because the handler runs for several requests. The wait has a limit, so a
  // test that fails early does not hang on its unfinished threads.
  endpoint.on("POST", "/slow", [released = release.get_future().share()](const PeerRequest&) {
    released.wait_for(patience);
    return Answer{};
  });

  std::vector<std::future<Json>> waiting;
  for (const auto* fill : {"a", "b", "c", "d", "fill"})
    waiting.push_back(std::async(std::launch::async, [this, fill] { return submit(fill); }));
  // The second request arrives while the first is still unanswered, so two deliveries are under
  // way at once.
  endpoint.wait_for_request(1);
  // The time of submission is not visible until the delivery is over.
  EXPECT_EQ(db.count("strips WHERE last_submitted_at IS NOT NULL"), 0);

  member.get("/api/tags").expect(200);
  EXPECT_EQ(submit("quiet-fill"), Json::array());
  EXPECT_THAT(outsider.post("/api/fills/their-fill/submit").json()["webhookResults"], ElementsAre(success("theirs")));
  // Two to the slow endpoint and one to the other workspace's. Five submissions are waiting, so
  // the remaining three have not reached the endpoint yet.
  EXPECT_EQ(endpoint.requests().size(), 3U);

  release.set_value();
  for (auto& results : waiting) EXPECT_THAT(results.get(), ElementsAre(success("slow")));
}

TEST_F(Deliveries, KeepTheEditorsOfTheirFillWaitingWithoutAConnection) {
  // The submission, the save and the lock make three waiting requests, one more than there are
  // connections.
  env["DB_MAX_CONNECTIONS"] = "2";
  add_webhook("slow");
  std::promise<void> release;
  endpoint.on("POST", "/slow", [released = release.get_future().share()](const PeerRequest&) {
    released.wait_for(patience);
    return Answer{};
  });
  auto submission = std::async(std::launch::async, [this] { return submit(); });
  // From here on the submission is held up at the endpoint, and the fill stays taken.
  endpoint.wait_for_request(0);

  auto save = std::async(std::launch::async, [this] {
    return admin.post("/api/fills/save", {{"planId", plan}, {"fillId", "fill"}, {"datoms", Json::array()}});
  });
  // The log line shows that the save has reached the server before the lock request is sent.
  server.wait_for_log("Saving fill fill");
  auto lock = std::async(std::launch::async, [this] { return admin.post("/api/fills/fill/lock"); });
  // Ten reads in a row must get a connection while the others wait.
  for (int i = 0; i < 10; ++i) member.get("/api/tags").expect(200);
  // Nobody waits for a row in the database either, so the waiting is done in the server itself.
  EXPECT_EQ(db.blocked(), 0);

  release.set_value();
  // Once the endpoint answers, the submission ends, and the save and the lock get their turn and
  // succeed.
  EXPECT_THAT(submission.get(), ElementsAre(success("slow")));
  save.get().expect(200);
  lock.get().expect(200);
}

}  // namespace
}  // namespace velunda::test
