/*
 * Exercises the routes that define inbound webhooks and the public route that receives their
 * payloads. The fixture stores a plan with a text and an integer field; create() defines a webhook
 * on it as an ordinary member, and push() signs a body with that webhook's secret and posts it
 * without a session. The tests follow a payload through signature, parsing, field mapping and the
 * search for an existing fill, to a new fill or the one found. Overlapping requests are arranged
 * with database locks.
 */
#include "support/forms.hpp"
#include "support/races.hpp"

namespace velunda::test {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

const std::string webhooks = "/api/inbound-webhooks";

// The key is a dotted path into the payload: "person.name" finds Ada in {"person":{"name":"Ada"}},
// but not under a single key spelled "person.name".
Json mapping(const std::string& key, const std::string& label) {
  return {{"externalKey", key}, {"planFieldLabel", label}};
}

class InboundWebhooks : public ApiTest {
 protected:
  InboundWebhooks() {
    // Comes before any webhook, because a definition that names an unknown plan is refused. "Name"
    // takes text and "Ref" an integer.
    put_plan(server, admin, "plan",
             PlanFacts().section("s", "Person").field("s", "name", "Name").field("s", "ref", "Ref", "integer").facts);
  }

  Json create(const Json& changes = Json::object()) const {
    return member.post(webhooks, definition(changes)).expect(201).json();
  }

  static Json definition(const Json& changes) {
    // "ref" is mapped twice on purpose, and the plan has no field labelled "Gone": such a mapping
    // is stored but adds nothing to a fill. `changes` replaces whole top-level keys, so a given
    // fieldMappings drops all three.
    Json body = {{"name", "Intake"},
                 {"planId", "plan"},
                 {"fieldMappings", {mapping("person.name", "Name"), mapping("ref", "Ref"), mapping("ref", "Gone")}},
                 {"matchKey", mapping("ref", "Ref")}};
    body.update(changes);
    return body;
  }

  static std::string path_of(const Json& webhook) { return webhooks + "/" + webhook["id"].get<std::string>(); }

  // By the database, so that the server's own signing is no part of the check.
  std::string sign(const Json& webhook, const std::string& body) const {
    // Covers the exact bytes of the body. The result has 71 characters: 7 for "sha256=" and 64 hex
    // digits.
    return db.connect().value("SELECT 'sha256=' || encode(hmac($1::text, $2::text, 'sha256'), 'hex')", body,
                              webhook["secret"]);
  }

  Reply post(const Json& webhook, const std::string& body, const std::optional<std::string>& signature) const {
    // No signature means that the header is left out, not sent empty.
    const auto client = signature ? anonymous.with_header("X-Velunda-Signature-256", *signature) : anonymous;
    return client.send({.method = "POST", .path = "/api/inbound/" + webhook["id"].get<std::string>(), .body = body});
  }

  Reply push(const Json& webhook, const std::string& body) const { return post(webhook, body, sign(webhook, body)); }
};

TEST_F(InboundWebhooks, AreManagedByAnyMember) {
  const auto older = create({{"matchKey", nullptr}});
  // The name is trimmed of the no-break space as well. A mapping may be sent as a pair, key first
  // and label second, but is given back as an object.
  const auto webhook = create({{"name", "\u00a0Intake "}, {"fieldMappings", Json::parse(R"([["a","A"]])")}});
  const auto path = path_of(webhook);
  EXPECT_THAT(admin.get(path).expect_json(webhook).body,
              HasSubstr(R"("name":"Intake","planId":"plan","secret":")" + webhook["secret"].get<std::string>() +
                        R"(","fieldMappings":[{"externalKey":"a","planFieldLabel":"A"}],"matchKey":{)"));
  admin.get(webhooks).expect_json({webhook, older});

  auto kept = member.put(path, {{"name", nullptr}}).expect(200).json();
  // std::exchange hands over the new time for the comparison and puts the old one back, so that
  // the next line can compare everything else at once.
  EXPECT_NE(std::exchange(kept["updatedAt"], webhook["updatedAt"]), webhook["updatedAt"]);
  EXPECT_EQ(kept, webhook);
  put_plan(server, admin, "other");
  // An update takes what a creation refuses, a blank name and no mappings. A null matchKey clears
  // the key, whereas a null name above changed nothing.
  member.put(path, {{"name", " "}, {"planId", "other"}, {"fieldMappings", Json::array()}, {"matchKey", nullptr}})
      .expect(200);
  EXPECT_EQ(db.count("inbound_webhooks WHERE name = '' AND plan_id = 'other' AND field_mappings = '[]' "
                     "AND match_key IS NULL"),
            1);
  EXPECT_EQ(member.put(path, {{"matchKey", mapping("k", "K")}}).json()["matchKey"], mapping("k", "K"));

  member.del(path).expect_bare(204);
  member.del(path).expect_error(404, "Inbound webhook not found");
}

TEST_F(InboundWebhooks, RefuseBadDefinitionsAndStayInTheirWorkspace) {
  server.use_owner_pool();
  put_plan(server, outsider, "theirs");
  put_fill(server, admin, "fill", "plan");
  const auto webhook = create();
  const auto path = path_of(webhook);

  // Both the name and the mappings are bad; the name is reported first.
  admin.post(webhooks, definition({{"name", " "}, {"fieldMappings", Json::array()}}))
      .expect_error(400, "name is required");
  admin.post(webhooks, definition({{"fieldMappings", Json::array()}}))
      .expect_error(400, "at least one field mapping is required");
  admin.put(path, {{"matchKey", {{"externalKey", "k"}}}})
      .expect_text(422, "Failed to deserialize the JSON body into the target type: matchKey: missing field");
  // Another workspace's plan, a fill and an unused id all get the same message, so the reply does
  // not tell them apart.
  for (const std::string id : {"theirs", "fill", "none"}) {
    admin.post(webhooks, definition({{"planId", id}})).expect_error(404, "Plan " + id + " not found");
    admin.put(path, {{"name", "Moved"}, {"planId", id}}).expect_error(404, "Plan " + id + " not found");
  }
  outsider.get(webhooks).expect_body("[]");
  for (const auto& reply : {outsider.get(path), outsider.put(path, {{"name", "Mine"}}), outsider.del(path)})
    reply.expect_error(404, "Inbound webhook not found");
  // The refused updates also carried the name "Moved"; an unchanged webhook shows that no part of
  // them was stored.
  admin.get(webhooks).expect_json(Json::array({webhook}));
}

TEST_F(InboundWebhooks, KeepBothOfTwoOverlappingUpdates) {
  const auto path = path_of(create());
  // One update gives only the name and the other only the match key. If either wrote back a whole
  // row that it had read earlier, the other's change would be lost.
  overlap(
      db, "SELECT FROM inbound_webhooks FOR UPDATE", [&] { return admin.put(path, {{"name", "Renamed"}}); },
      [&] { return admin.put(path, {{"matchKey", nullptr}}); });
  EXPECT_EQ(db.count("inbound_webhooks WHERE name = 'Renamed' AND match_key IS NULL"), 1);
}

TEST_F(InboundWebhooks, ReceiveOnlyWhatIsSignedAndUsable) {
  const auto webhook = create({{"fieldMappings", {mapping("person.name", "Name"), mapping("list.0", "Name")}}});
  const std::string body = R"({"person": {"name": "Ada"}})";
  const auto signature = sign(webhook, body);

  // The body is broken JSON too, so 403 shows that the signature is checked before parsing.
  post(webhook, "{", std::nullopt).expect_error(403, "Invalid signature");
  // In turn: another webhook's secret, the same JSON without its spaces, one hex digit short (70
  // of 71 characters), and a prefix in capitals.
  for (const auto& wrong : {sign(create(), body), sign(webhook, Json::parse(body).dump()), signature.substr(0, 70),
                            "SHA" + signature.substr(3)})
    post(webhook, body, wrong).expect_error(403, "Invalid signature");
  post(webhook, body, signature + "é").expect_error(400, "Invalid signature header");
  // The signature does not fit this body either, so the encoding is checked before it.
  post(webhook, "\xff", signature).expect_text(400, "Request body didn't contain valid UTF-8");
  EXPECT_THAT(push(webhook, "{").expect(400).body, StartsWith(R"({"error":"Invalid JSON: )"));
  // Correctly signed, but no mapping finds a value: a path does not step into text, and "list.0"
  // does not index a list.
  for (const auto* unmapped : {"7", "[]", R"({"person.name":"Ada","person":"name","list":["Ada"]})"})
    push(webhook, unmapped).expect_error(400, "No fields could be resolved from payload");
  // A null that is found counts as a value of the wrong type, not as a missing field.
  push(webhook, R"({"person":{"name":null}})").expect_error(400, "Expected string for text field, got null");
  // None of this webhook's field mappings reads "ref"; the match key does, and it refuses -1.
  push(webhook, R"({"person":{"name":""},"ref":-1})").expect_error(400, "Expected non-negative integer, got -1");
  // 101 mappings of a 1 MiB text make over 100 MB of strip from a request of little more than 1
  // MiB.
  push(create({{"fieldMappings", std::vector(101, mapping("name", "Name"))}}),
       Json{{"name", std::string(1 << 20, 'a')}}.dump())
      .expect_error(400, "Failed to write strip: Strip file exceeds 100MB limit");

  for (const std::string column : {"match_key", "field_mappings"}) {
    // Valid JSON of the wrong shape. match_key stays damaged in the second round, where the log
    // names field_mappings, so that column is read first.
    db.exec("UPDATE inbound_webhooks SET " + column + " = '[7]'");
    push(webhook, body).expect_error(500, "Internal server error");
    server.wait_for_log("Corrupt " + column);
  }
  db.exec("UPDATE inbound_webhooks SET is_active = false");
  // The columns are still damaged, yet the answer is 404: an inactive webhook is turned away
  // before they are read.
  push(webhook, body).expect_error(404, "Webhook not found or inactive");
  EXPECT_EQ(db.count("strips WHERE kind = 'fill'"), 0);
}

TEST_F(InboundWebhooks, CreateOneFillForARequestAndItsRetry) {
  const auto webhook = create();
  const auto request = [&] { return push(webhook, R"({"person":{"name":"Ada"},"ref":7})"); };
  // Holds the first one up between its search and its insert.
  const auto [first, retry] = overlap(db, "LOCK strips IN SHARE MODE", request, request);

  const auto fill = db.rows("SELECT id, case_number, created_by FROM strips WHERE kind = 'fill'").at(0);
  const auto answer = R"({"fillId":")" + fill[0] + R"(","caseNumber":")" + fill[1] + R"(","created":)";
  first.expect(201).expect_body(answer + "true}");
  retry.expect(200).expect_body(answer + "false}");
  EXPECT_EQ(fill[2], "00000000-0000-0000-0000-000000000000");
  std::vector<std::string> values;
  for (const auto& fact : strip_facts(server, fill[0])) values.push_back(fact.v);
  // ElementsAre allows no further values, so the doubled "ref" was written once and "Gone" not at
  // all.
  EXPECT_THAT(values, testing::ElementsAre("e:name", "s:Ada", "e:ref", "i:7", "s:" + fill[2], "s:webhook", testing::_));

  // Another match value finds no fill, so a second one is created.
  push(webhook, R"({"ref":8})").expect(201);
}

TEST_F(InboundWebhooks, FindTheirFillByIdThenCaseNumberThenMatchKey) {
  server.use_owner_pool();
  // The stored integer 7 is what the match key looks for; the fills named "blank" have no answer
  // at all.
  const auto seven = FillFacts().answer("ref", "i:7").facts;
  put_plan(server, admin, "other");
  for (const auto* id : {"older", "newer", "deleted"}) put_fill(server, admin, id, "plan", seven);
  put_fill(server, admin, "stray", "other", seven);
  put_fill(server, outsider, "theirs", "plan", seven);
  // Made after the fills that match, so the search by match key has to get past them.
  for (int i = 0; i < 70; ++i) put_fill(server, admin, "blank" + std::to_string(i), "plan");
  db.exec("UPDATE strips SET case_number = upper(id) WHERE id <> 'newer'");
  db.exec("UPDATE strips SET deleted_at = NOW() WHERE id = 'deleted'");
  const auto webhook = create();

  const std::pair<std::string, std::string> cases[] = {
      {R"("fillId":"deleted","caseNumber":"OLDER")", "deleted"},
      {R"("fillId":"stray","caseNumber":"OLDER")", "older"},
      {R"("fillId":"theirs","caseNumber":"THEIRS")", "newer"},
      {R"("fillId":7,"caseNumber":"STRAY")", "newer"},
      {R"("caseNumber":"BLANK0")", "blank0"},
  };
  for (const auto& [names, id] : cases)
    EXPECT_EQ(push(webhook, R"({"ref":"07",)" + names + "}").expect(200).json()["fillId"], id) << names;
  EXPECT_EQ(strip_facts(server, "newer"), seven);
  // The id decides although 8 is not this fill's ref. A fill without a case number reports an
  // empty one.
  EXPECT_EQ(push(webhook, R"({"fillId":"newer","ref":8})").json()["caseNumber"], "");

  // The search by match key reads this fill's file on its way; a missing file fails the request
  // instead of being skipped.
  remove(strip_file(server, "blank0"));
  push(webhook, R"({"ref":7})").expect_error(500, "Internal server error");
}

TEST_F(InboundWebhooks, AreDocumentedWithTheirCredentials) {
  auto document = Json::parse(server.run({"--export-openapi"}).out);
  auto& paths = document["paths"];
  EXPECT_EQ(paths[webhooks]["post"]["security"].dump(), R"([{"session":[]}])");
  // at() throws if the route is absent, so a missing route cannot pass for one without a session
  // requirement.
  EXPECT_FALSE(paths["/api/inbound/{webhook_id}"].at("post").contains("security"));
  EXPECT_EQ(document["components"]["schemas"]["UpdateInboundWebhook"]["properties"]["matchKey"].dump(),
            R"({"allOf":[{"$ref":"#/components/schemas/MatchKeyConfig"}],"nullable":true})");
}

}  // namespace
}  // namespace velunda::test
