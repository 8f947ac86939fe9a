/*
 * Checks how plans and fills are read back: as JSON, as exported XML and as an XSD schema,
 * including who may read them and what happens when a strip is damaged, stale or very large. The
 * fixture stores one plan and one fill that answers its single field, and most tests then change
 * rows or files behind the server's back before asking again. The XML export has two sources, a
 * summary stored in the fill's row and the strips themselves, and the tests tell them apart by
 * texts that occur in just one of the two.
 */
#include <fmt/core.h>

#include "support/api.hpp"
#include "support/forms.hpp"

namespace velunda::test {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;

class StripContent : public ApiTest {
 protected:
  // The plan goes in first, since the fill names it as its plan.
  StripContent() {
    put_plan(server, admin, plan, plan_facts);
    put_fill(server, admin, "fill", plan, FillFacts().answer("name", "s:From the strip").facts);
  }

  // Replaces the whole summary, so a second call discards what the first one stored.
  void set_summary(const std::string& id, const Json& summary) {
    db.exec("UPDATE strips SET summary = $2 WHERE id = $1", id, summary.dump());
  }

  // Gives the version that the plan then has.
  std::string touch_plan(const std::string& fraction) {
    // In the replica role ordinary triggers do not fire, so none can overwrite the updated_at set
    // here. The setting belongs to the session and is reset afterwards, so that later statements
    // run their triggers again.
    db.exec("SET session_replication_role = replica");
    // The time is written at +01 and returned in UTC: ".250" stores 11:00:00.250+01 and gives
    // 2026-03-14T10:00:00.250+00:00.
    db.exec("UPDATE strips SET updated_at = $2 WHERE id = $1", plan, "2026-03-14 11:00:00" + fraction + "+01");
    db.exec("RESET session_replication_role");
    return "2026-03-14T10:00:00" + fraction + "+00:00";
  }

  // The label "From the row" does not occur in the plan, whose section is called Person, so
  // finding it in an export proves that the stored summary was used.
  void store_summary_for(const std::string& version) {
    const Json section = {{"id", "stored"}, {"label", "From the row"}, {"repeating", false}, {"fields", nullptr}};
    set_summary("fill", {{"structured_xml", {{"planVersion", version}, {"sections", Json::array({section})}}}});
  }

  // Members are initialised in the order of declaration, and the paths below are built from plan,
  // query and fill_path, so these must stay above them.
  const std::string plan = "6fa459ea-ee8a-3ca4-894e-db77e160355e";
  const Facts plan_facts = PlanFacts().section("s", "Person").field("s", "name", "Name").facts;
  const std::string query = "?workspaceId=" + workspace;
  const std::string fill_path = "/api/fills/fill";
  const std::string xml_path = fill_path + "/xml" + query;
  const std::string plan_path = "/api/plans/" + plan + "/datoms";
  const std::string xsd_path = "/api/plans/" + plan + "/schema.xsd" + query;
};

TEST_F(StripContent, OfAFillComesWithWhatItsScreenShows) {
  // Being locked, deleted and archived does not stop the fill from being read. The fraction .12
  // must come out padded to three digits, as .120Z.
  db.exec(R"(UPDATE strips SET case_number = 'CASE', status = 'locked', created_at = '2026-03-14 10:00:00.12+00',
             deleted_at = NOW(), archived_at = NOW() WHERE id = 'fill')");
  set_summary("fill", {{"highlights", "Ada"}});
  set_summary(plan, {{"consent_text", "I agree"}});
  const auto tag = admin.post("/api/tags", {{"name", "Urgent"}, {"color", "red"}}).expect(200);
  db.exec("INSERT INTO strip_tags (strip_id, tag_id) VALUES ('fill', $1)", tag.json()["id"]);

  // The body is compared as text, which also fixes the order of the keys. The highlights come from
  // the fill's summary, the consent text from the plan's, and the tag must look exactly as it did
  // when it was created.
  admin.get(fill_path)
      .expect(200)
      .expect_header("content-type", "application/json")
      .expect_body(
          R"({"planId":")" + plan +
          R"(","caseNumber":"CASE","status":"locked","highlightsSummary":"Ada","createdAt":"2026-03-14T10:00:00.120Z",)"
          R"("datoms":[{"e":"answer-name","a":"FillFieldPlan","v":"e:name","op":true,"tx":"tx-1"},)"
          R"({"e":"answer-name","a":"FillValue","v":"s:From the strip","op":true,"tx":"tx-1"}],)"
          R"("consentText":"I agree","hasWebhook":false,"tags":[)" +
          tag.body + "]}");
  admin.get(plan_path).expect(200).expect_json(plan_facts);
}

TEST_F(StripContent, OfAFillThatWasNeverSavedIsEmpty) {
  put_fill(server, admin, "new", plan);
  db.exec("UPDATE strips SET status = NULL WHERE id = 'new'");
  // An empty consent text is left out of the answer, so the expected object has no consentText
  // key.
  set_summary(plan, {{"consent_text", ""}});
  // Neither summary holds highlights as a string, and both must yield an empty text instead of an
  // error.
  for (const auto* summary : {R"({"highlights": ["a list"]})", R"(["no object"])"}) {
    set_summary("new", Json::parse(summary));
    auto answer = admin.get("/api/fills/new").expect(200).json();
    answer.erase("createdAt");
    answer.erase("planId");
    EXPECT_EQ(answer, Json::parse(R"({"caseNumber": "", "status": "draft", "highlightsSummary": "", "datoms": [],
                                      "hasWebhook": false, "tags": []})"));
  }
  // A field without an answer is not written, so the section closes at once.
  EXPECT_THAT(admin.get("/api/fills/new/xml" + query).expect(200).body, HasSubstr("label=\"Person\">\n  </section>"));
}

TEST_F(StripContent, TellsWhetherAWebhookFiresForThePlan) {
  server.use_owner_pool();
  db.exec("INSERT INTO webhook_configs (workspace_id, name, url) VALUES ($1, 'Hook', 'https://example.com')",
          workspace);
  // The updates pile up on a single row, so the order matters. A webhook without a plan fires for
  // this one; the fifth case turns the hook on again but changes its event, and the last restores
  // the event while moving the hook to another workspace, with the plan still matching.
  for (const auto& [change, fires] : std::vector<std::pair<std::string, bool>>{
           {"plan_id = NULL", true},
           {"plan_id = gen_random_uuid()", false},
           {"plan_id = '" + plan + "'", true},
           {"is_active = false", false},
           {"is_active = true, trigger_event = 'other'", false},
           {"trigger_event = 'fill_save', workspace_id = '" + outsider.workspace_id + "'", false}}) {
    db.exec("UPDATE webhook_configs SET " + change);
    EXPECT_EQ(admin.get(fill_path).expect(200).json()["hasWebhook"], fires) << change;
  }
  // Failing to look up webhooks must not fail the fill; the answer falls back to false.
  db.exec("ALTER TABLE webhook_configs RENAME TO gone");
  EXPECT_EQ(admin.get(fill_path).expect(200).json()["hasWebhook"], false);
}

TEST_F(StripContent, NeedsTheRightToReadAndStaysInItsWorkspace) {
  server.use_owner_pool();
  db.exec(R"(INSERT INTO workspace_policies (workspace_id, operator_can_read_all_plans, operator_can_read_all_fills)
             VALUES ($1, false, false))",
          workspace);
  // The same strip gives three refusals: 401 without a login, 403 for a member whose policy
  // forbids reading, and 404 for another workspace, which thus does not learn that it exists.
  for (const auto& path : {fill_path, xml_path, plan_path, xsd_path}) {
    anonymous.get(path).expect(401);
    member.get(path).expect_error(403, "Permission denied");
    // xml_path also begins with fill_path, so both expect the message about the fill.
    outsider.get(path).expect_error(
        404, path.starts_with(fill_path) ? "Fill fill not found" : "Plan " + plan + " not found");
  }
  // An id of the other kind counts as not found. For an unknown plan, however, a member without
  // the right gets 403, so that answer does not tell whether the plan exists.
  member.get("/api/fills/" + plan).expect_error(404, "Fill " + plan + " not found");
  member.get("/api/plans/none/datoms").expect_error(403, "Permission denied");
  admin.get("/api/plans/fill/datoms").expect_error(404, "Plan fill not found");
  // The workspaceId parameter has to be present, but the next request shows that its value does
  // not decide the access.
  admin.get(fill_path + "/xml").expect_text(400, "Failed to deserialize query string: ");
  admin.get(fill_path + "/xml?workspaceId=" + outsider.workspace_id).expect(200);
}

TEST_F(StripContent, OfAFillIsNotOpenedByAPlanAnswerForItsId) {
  db.exec(R"(INSERT INTO workspace_policies (workspace_id, operator_can_read_all_plans, operator_can_read_all_fills)
             VALUES ($1, true, false))",
          workspace);
  // The order matters: the plan route is asked first with the fill's id, so that anything it
  // remembered about that id could wrongly open the fill in the next request. This member may read
  // plans but not fills.
  member.get("/api/plans/fill/datoms").expect_error(404, "Plan fill not found");
  member.get(fill_path).expect_error(403, "Permission denied");
}

TEST_F(StripContent, ThatCannotBeReadIsNeverPassedOffAsEmpty) {
  // A directory in place of the file makes reading fail for a reason other than absence, which
  // must not look like a fill that was never saved.
  std::filesystem::remove(strip_file(server, "fill"));
  std::filesystem::create_directory(strip_file(server, "fill"));
  for (const auto& path : {fill_path, xml_path}) admin.get(path).expect_error(500, "Internal server error");
  server.wait_for_log("Failed to read fill fill: ");

  // A path that leads out of the storage has to fail in the same way.
  db.exec("UPDATE strips SET path = '../outside' WHERE id = 'fill'");
  for (const auto& path : {fill_path, xml_path}) admin.get(path).expect_error(500, "Internal server error");

  // The fill's path is still the bad one, so a 404 for the plan from xml_path shows that the
  // missing plan is reported ahead of the fill's own fault.
  std::filesystem::remove(strip_file(server, plan));
  for (const auto& path : {plan_path, xsd_path, xml_path})
    admin.get(path).expect_error(404, "Plan " + plan + " not found");
}

TEST_F(StripContent, IsExportedFromTheStoredSummaryUntilThePlanChanges) {
  // The summary carries exactly the version that the plan has, so the export may use it.
  store_summary_for(touch_plan(".250"));
  const auto current = admin.get(xml_path).expect(200).expect_header("content-type", "application/xml");
  EXPECT_THAT(current.body, HasSubstr("From the row"));
  EXPECT_FALSE(current.has_header("x-plan-version-stale"));

  // One microsecond later than before: comparing versions by the millisecond would take .250001
  // for .250 and miss the change. The export must then be built from the strips and carry the new
  // version.
  const auto version = touch_plan(".250001");
  const auto stale = admin.get(xml_path).expect(200).expect_header("x-plan-version-stale", "true");
  EXPECT_THAT(stale.body, HasSubstr(R"(<fill id="fill" planId=")" + plan + R"(" planVersion=")" + version + '"'));
  EXPECT_THAT(stale.body, HasSubstr("+00:00\">\n  <section id=\"s\""));
  EXPECT_THAT(stale.body, HasSubstr(">From the strip</field>"));

  db.exec("UPDATE strips SET parent_id = NULL WHERE id = 'fill'");
  // Without a parent the id in the message is empty, hence the two spaces.
  admin.get(xml_path).expect_error(404, "Plan  not found");
}

TEST_F(StripContent, IsExportedFromTheStripsWithoutAUsableSummary) {
  // The cases are no entry, a null one, one without sections, and an array where an object
  // belongs. The export falls back to the strips and is not called stale.
  for (const auto* summary : {"{}", R"({"structured_xml": null})", R"({"structured_xml": {"planVersion": "old"}})",
                              R"([{"planVersion": "old", "sections": []}])"}) {
    set_summary("fill", Json::parse(summary));
    const auto exported = admin.get(xml_path).expect(200);
    EXPECT_THAT(exported.body, HasSubstr(">From the strip</field>")) << summary;
    EXPECT_FALSE(exported.has_header("x-plan-version-stale")) << summary;
  }
}

TEST_F(StripContent, IsDownloadedUnderItsHighlights) {
  // Returns the header up to the last "-fill-", searching from the end because the highlights may
  // contain that text too. Were it missing, substr would throw and fail the test.
  const auto stem_for = [&](const Json& highlights) {
    set_summary("fill", {{"highlights", highlights}});
    const auto header = admin.get(xml_path).expect(200).header("content-disposition");
    const auto suffix = header.rfind("-fill-");
    EXPECT_THAT(header.substr(suffix), MatchesRegex("-fill-[0-9]{4}-[0-9]{2}-[0-9]{2}\\.xml\""));
    return header.substr(0, suffix);
  };
  const std::string prefix = "attachment; filename=\"";
  // Letters are lowered and each run of spaces and punctuation becomes one hyphen, with none left
  // at the end. The quotes and the line break thus stay out of the header, while ü is kept.
  EXPECT_EQ(stem_for("Intake: Müller, \"J.\"\r\n"), prefix + "intake-müller-j");
  // "?!" is not empty, so the fallback "fill" does not apply and nothing remains before the
  // suffix. An empty text and a number do get the fallback.
  EXPECT_EQ(stem_for("?!"), prefix);
  EXPECT_EQ(stem_for(""), prefix + "fill");
  EXPECT_EQ(stem_for(7), prefix + "fill");
  const std::string long_word(70'000, 'a');
  // Comparing inside EXPECT_TRUE keeps a failure from printing 70,000 characters twice.
  EXPECT_TRUE(stem_for(long_word) == prefix + long_word);

  // A header this long exceeds the 16,384 bytes that an HTTP/2 frame holds by default, so it has
  // to be split up on the way.
  const auto url = fmt::format("http://127.0.0.1:{}{}", admin.port(), xml_path);
  const auto over_http2 =
      Process({.arguments = {"nghttp", "-v", "-H", "cookie: " + admin.cookie_header(), url}}).wait();
  EXPECT_TRUE(over_http2.out.contains(prefix + long_word));  // it prints a head of this size, and then gives up
}

TEST_F(StripContent, HasASchemaThatNamesThePlanAndItsVersion) {
  // Clearing the name comes before touch_plan, so that the version set there is the last change to
  // the row.
  db.exec("UPDATE strips SET name = NULL WHERE id = $1", plan);
  const auto version = touch_plan("");
  const auto schema = admin.get(xsd_path).expect(200).expect_header("content-type", "application/xml");
  // The quotes around the fallback name must be escaped, and a time without a fraction is given
  // without one.
  EXPECT_THAT(schema.body, HasSubstr("plan &quot;Unnamed Plan&quot; (version: " + version + ")"));
  EXPECT_THAT(schema.body, HasSubstr("<xs:documentation>Name<"));
  EXPECT_FALSE(schema.has_header("content-disposition"));
}

TEST_F(StripContent, OfLargeStripsIsServedWhole) {
  // Looking for the last of the 3000 entries, number 2999, shows that nothing was cut off at the
  // end.
  auto wide = PlanFacts().section("s", "S");
  FillFacts answers;
  for (int i = 0; i < 3000; ++i) {
    wide.field("s", std::to_string(i), "Label " + std::to_string(i));
    answers.answer(std::to_string(i), "i:" + std::to_string(i));
  }
  put_plan(server, admin, "wide", wide.facts);
  put_fill(server, admin, "long", "wide", answers.facts);

  EXPECT_TRUE(admin.get("/api/fills/long").expect(200).json()["datoms"] == Json(answers.facts));
  EXPECT_TRUE(
      admin.get("/api/fills/long/xml" + query).expect(200).body.ends_with(">2999</field>\n  </section>\n</fill>"));
  EXPECT_TRUE(admin.get("/api/plans/wide/schema.xsd" + query).expect(200).body.contains(">Label 2999<"));
}

TEST_F(StripContent, OfAPlanThatLoopsOrNestsWithoutEndStopsFiftyLevelsDown) {
  // The root hangs below its own child, and under that child hang two thousand levels.
  auto deep = PlanFacts().section("root", "Root", "1").section("1", "S").field("1", "top", "Top");
  for (int level = 2; level <= 2000; ++level) deep.section(std::to_string(level), "S", std::to_string(level - 1));
  // The two fields sit on either side of the limit, in the fiftieth and the fifty-first section.
  deep.field("50", "low", "Low").field("51", "lower", "Lower");
  put_plan(server, admin, "deep", deep.facts);
  const auto answers = FillFacts().answer("top", "s:a").answer("low", "s:b").answer("lower", "s:c").facts;
  // Saved through the API instead of put_fill, and the export below must not be marked stale.
  admin.post("/api/fills/save", {{"planId", "deep"}, {"fillId", "below"}, {"datoms", answers}}).expect(200);

  // The space in "<section " restricts the count to opening tags with attributes, leaving out
  // closing ones.
  const auto count = [](std::string_view text, std::string_view part) {
    std::size_t found = 0;
    for (auto at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++found;
    return found;
  };
  const auto exported = admin.get("/api/fills/below/xml" + query).expect(200);
  EXPECT_FALSE(exported.has_header("x-plan-version-stale"));
  // Sections 1 to 50 are written. That leaves two fields, top in section 1 and low in section 50,
  // while lower in section 51 is dropped along with its answer.
  EXPECT_EQ(count(exported.body, "<section "), 50U);
  EXPECT_EQ(count(exported.body, "<field "), 2U);
  EXPECT_TRUE(exported.body.contains(R"(planFieldId="low")"));
  // The schema has to stop at the same depth as the export.
  EXPECT_EQ(count(admin.get("/api/plans/deep/schema.xsd" + query).expect(200).body, R"(name="section")"), 50U);
}

}  // namespace
}  // namespace velunda::test
