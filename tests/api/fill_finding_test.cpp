/*
 * Looks for fills by words and by the beginning of a case number. The fixture saves three fills
 * through the API with chosen search terms; search and resolve send the two kinds of query, and
 * ids reduces a page to fill ids in the order given. The order of saving matters, since equal
 * matches are ranked by recency.
 */
#include <fmt/format.h>

#include "support/api.hpp"
#include "support/strips.hpp"

namespace velunda::test {
namespace {

using testing::ElementsAre;
using testing::IsEmpty;

class FillFinding : public ApiTest {
 protected:
  FillFinding() {
    for (const auto* id : {"plan", "other"}) put_plan(server, admin, id);
    add("both", "plan", "A7K2", {{"terms", {"Müller", "Berlin"}}, {"highlights", "Müller, Berlin"}});
    add("older", "plan", "A7M3", {{"terms", {"Berlin"}}});
    add("newer", "other", "C999", {{"terms", {"East Berlin"}}});
  }

  void add(const std::string& id, const std::string& plan, const std::string& case_number, const Json& summary) {
    admin.post("/api/fills/save", {{"planId", plan}, {"fillId", id}, {"datoms", Json::array()}, {"summary", summary}})
        .expect(200);
    // The fills are marked deleted, so the tests also show that deleted ones are still found.
    db.exec("UPDATE strips SET case_number = $2, deleted_at = NOW() WHERE id = $1", id, case_number);
  }

  Reply search(const Client& client, const std::string& words, const std::string& more = "") const {
    return client.get("/api/fills/search?workspaceId=" + workspace + "&q=" + url_encode(words) + more);
  }

  static std::vector<std::string> ids(const Reply& reply) {
    const auto page = reply.expect(200).json();
    std::vector<std::string> found;
    for (const auto& item : page["items"]) found.push_back(item["fillId"]);
    return found;
  }

  static Reply resolve(const Client& client, const std::string& text) {
    return client.get("/api/fills/resolve-case?caseNumber=" + url_encode(text));
  }

  const Member guest = add_member(workspace, "");
};

TEST_F(FillFinding, SearchRanksByMatchingTermsAndThenByRecency) {
  // The fill both matches two terms and comes first although it is the oldest; the others match
  // one each, the later first.
  EXPECT_THAT(ids(search(admin, "BERLIN mülle")), ElementsAre("both", "newer", "older"));
  EXPECT_THAT(ids(search(admin, "berlin", "&planId=plan")), ElementsAre("older", "both"));
  EXPECT_THAT(ids(search(admin, "berlin", "&planId=")), IsEmpty());
  EXPECT_THAT(ids(search(admin, "a7_3")), ElementsAre("older"));

  // The case number is matched in its middle, Müller without its umlaut, and the repeated word
  // once, hence a matchCount of 2.
  const auto reply = search(admin, "7k2 muller muller");
  const auto hit = reply.json()["items"].at(0);
  reply.expect_body(fmt::format(
      R"({{"items":[{{"fillId":"both","caseNumber":"A7K2","planId":"plan","planName":"plan","path":"{}","createdBy":"{}",)"
      R"("createdAt":{},"updatedAt":{},"matchCount":2,"highlightsSummary":"Müller, Berlin"}}],)"
      R"("totalCount":1,"limit":20,"offset":0}})",
      db.value("SELECT path FROM strips WHERE id = 'both'"), admin.email, hit["createdAt"].dump(),
      hit["updatedAt"].dump()));
}

TEST_F(FillFinding, SearchAnswersInPages) {
  // A limit of 0 becomes 1. Of newer, older, both, offset 1 then gives older.
  EXPECT_THAT(ids(search(admin, "berlin", "&limit=0&offset=1")), ElementsAre("older"));
  // Limits are cut to 100, and offset 10 is pulled back to 2, the last of three hits.
  const auto past_the_end = search(admin, "berlin", "&limit=500&offset=10");
  EXPECT_THAT(ids(past_the_end), ElementsAre("both"));
  EXPECT_THAT(past_the_end.body, testing::EndsWith(R"("totalCount":3,"limit":100,"offset":2})"));

  search(admin, "paris", "&offset=7").expect_body(R"({"items":[],"totalCount":0,"limit":20,"offset":0})");
  // These hold no word to look for, and the offset comes back as sent; a search without hits sets
  // it to 0.
  for (const auto* nothing : {"", " \u00a0", "\u0301 😀"})
    search(outsider, nothing, "&offset=7").expect_body(R"({"items":[],"totalCount":0,"limit":20,"offset":7})");
  search(admin, "berlin", "&limit=").expect_text(400, "Failed to deserialize query string: ");
}

TEST_F(FillFinding, ACaseNumberIsResolvedByItsBeginning) {
  for (const auto* text : {"A7K2", "A7K", "%K_"}) resolve(admin, text).expect_body(R"({"fillId":"both"})");
  for (const auto* text : {"a7k2", "7K2", "A7K22"})
    resolve(admin, text).expect_error(404, "No fill found for this case number");
}

TEST_F(FillFinding, OnlyReadableFillsAreFound) {
  db.exec("UPDATE strips SET created_by = $1 WHERE id = 'newer'", guest.account_id);
  // The fill older is granted without end, while the grant for both has expired by the time of the
  // search; newer is the guest's own.
  db.exec(R"(INSERT INTO fill_permissions (fill_id, subject_type, subject_id, can_read, granted_by, expires_at)
             VALUES ('older', 'user', $1, true, $1, NULL), ('both', 'user', $1, true, $1, NOW()))",
          guest.account_id);

  EXPECT_THAT(ids(search(guest, "berlin")), ElementsAre("newer", "older"));
  EXPECT_EQ(search(guest, "berlin", "&planId=plan").json()["totalCount"], 1);
  EXPECT_EQ(ids(search(member, "berlin")).size(), 3U);
  resolve(guest, "A7K2").expect(404);
  // A7 also begins A7K2, but the guest may not read that one, so it does not compete.
  resolve(guest, "A7").expect_body(R"({"fillId":"older"})");
}

}  // namespace
}  // namespace velunda::test
