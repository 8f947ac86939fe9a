/*
 * Tests the search over fills through POST /api/search/query. The helpers write strips straight
 * into the database and put the searchable data into the summary's search field; a query then
 * sends filters, and found turns the reply into one string of ids to compare. The tests cover the
 * operators, values of unsuitable types, refused requests, paging and read rights.
 */
#include "support/api.hpp"

namespace velunda::test {
namespace {

Json filter(const std::string& path, const std::string& op, const Json& value = nullptr) {
  return {{"path", path}, {"operator", op}, {"value", value}};
}

class Search : public ApiTest {
 protected:
  // The source must exist before the first strip: add_strip selects from strip_source without a
  // condition, so with no row it would insert nothing and with two it would try the same id twice.
  Search() {
    server.use_owner_pool();
    db.exec("INSERT INTO strip_source (workspace_id, name, base_path) VALUES ($1, 'default', '.')", workspace);
    add_strip("plan", "plan", admin);
  }

  void add_strip(const std::string& id, const std::string& kind, const Member& creator) {
    db.exec(R"(INSERT INTO strips (id, kind, workspace_id, strip_source_id, path, created_by)
               SELECT $1, $2, $3, id, $1, $4 FROM strip_source)",
            id, kind, creator.workspace_id, creator.account_id);
  }

  void add_fill(const std::string& id, const std::string& searchable, const Member& creator) {
    add_strip(id, "fill", creator);
    db.exec("UPDATE strips SET parent_id = 'plan', summary = jsonb_build_object('search', $2::jsonb) WHERE id = $1", id,
            searchable);
  }

  // emplace leaves a key that is already there, so a test can pass its own workspaceId, such as 7,
  // and have it sent instead of the default.
  Reply search(const Client& client, const std::vector<Json>& filters, Json request = Json::object()) {
    request.emplace("workspaceId", workspace);
    request.emplace("filters", filters);
    return client.post("/api/search/query", request);
  }

  // The ids, oldest first, with blanks between them.
  static std::string found(const Reply& reply) {
    std::string ids;
    // The reply lists the newest first, so each id goes in front: c, then b gives "b c". The page
    // is named in the loop's init part because items refers into it.
    for (const auto page = reply.expect(200).json(); const auto& item : page["items"])
      ids.insert(0, item["fillId"].get<std::string>() + (ids.empty() ? "" : " "));
    return ids;
  }

  void expect_matches(const std::vector<std::pair<Json, std::string>>& cases) {
    for (const auto& [one, ids] : cases) EXPECT_EQ(found(search(admin, {one})), ids) << one;
  }
};

TEST_F(Search, AppliesEveryOperator) {
  add_fill("a", R"({"name": "O'Hara", "age": "30", "ok": "true", "größe": {"fill_data": 1.5}, "tags": ["x", "y"],
                    "kids": [{"name": "Kim"}], "none": null})",
           admin);
  add_fill("b",
           R"({"name": "Bo", "age": 7, "ok": false, "größe": {"0": 1}, "tags": ["y"], "big": 18446744073709551615})",
           admin);
  add_fill("c", "{}", admin);
  // No case expects c, since a missing path matches nothing, not even !=. The text 'h_R finds
  // O'Hara because contains ignores case and _ stands for one character. For arrays, = asks
  // whether the given elements are contained, so y matches a as well as b.
  expect_matches({
      {filter("name", "=", "O'Hara"), "a"},
      {filter("name", "=", "' OR '' = '"), ""},
      {filter("name", "!=", "Bo"), "a"},
      {filter("name", "contains", "'h_R"), "a"},
      {filter("age", "contains", 3), "a"},
      {filter("age", "=", 30), "a"},
      {filter("age", ">", 7), "a"},
      {filter("age", ">=", 7), "a b"},
      {filter("age", "<", 7.5), "b"},
      {filter("age", "<=", 30), "a b"},
      {filter("big", "=", 18446744073709551615U), "b"},
      {filter("ok", "=", true), "a"},
      {filter("ok", "!=", true), "b"},
      {filter("größe.fill_data", "=", 1.5), "a"},
      {filter("größe", "has_key", "fill_data"), "a"},
      {filter("tags", "=", Json::array({"y"})), "a b"},
      {filter("tags", "!=", Json::array({"x"})), "b"},
      {filter("tags", "array_contains", R"("x")"), "a"},
      {filter("tags", "array_length", 1), "b"},
      {filter("tags", "array_length_gt", 1), "a"},
      {filter("tags", "array_length_lt", 2), "b"},
      {filter("kids[0].name", "=", "Kim"), "a"},
      {filter("tags[+01]]", "exists"), "a"},
      {filter("tags[18446744073709551615]", "exists"), ""},
      {filter("name[0]", "exists"), ""},
      {filter("größe[0]", "exists"), ""},
      {filter("none", "exists", 5), "a"},
      {filter("none", "!=", "x"), ""},
  });
  EXPECT_EQ(found(search(admin, {filter("name", "exists"), filter("age", "<", 99), filter("größe", "has_key", "0"),
                                 filter("ok", "=", false)})),
            "b");
}

TEST_F(Search, PassesOverDataOfAnotherKind) {
  // Text counts as a number or a truth value if it reads as one: +.25E1 with white space around it
  // is 2.5 and so below 2.75, Ye is true and 0 is false. Data that does not fit the operator must
  // be passed over without failing the query.
  const std::pair<std::string, Json> fills[] = {
      {"unset", ""},
      {"word", "tru e"},
      {"huge", "1e999999"},
      {"tiny", "1e-99999"},
      {"long", "." + std::string(20'000, '1')},
      {"arabic", "٣"},
      {"spaced", "\u20031"},
      {"object", {{"a", 1}}},
      {"array", {1, 2}},
      {"wide", "1e400"},
      {"narrow", "1e-400"},
      {"number", " +.25E1\n"},
      {"zero", "0"},
      {"yes", " Ye "},
  };
  for (const auto& [id, value] : fills) add_fill(id, Json{{"v", value}}.dump(), admin);
  expect_matches({
      {filter("v", "!=", 0), "wide narrow number"},
      {filter("v", "<", 2.75), "number zero"},
      {filter("v", "=", true), "yes"},
      {filter("v", "!=", true), "zero"},
      {filter("v", "array_length_lt", 3), "array"},
  });
  // Here the filter's own value is unsuitable, which fails the request. array_contains takes JSON
  // text, so a bare word fails where the quoted x worked above.
  for (const auto* op : {">", "array_length", "array_contains"})
    search(admin, {filter("v", op, "text")}).expect_error(500, "Internal server error");
}

TEST_F(Search, RefusesWhatIsNotAFilter) {
  std::string longest;
  // ß takes two bytes in UTF-8, so this is 500 characters in 1000 bytes and shows that the limit
  // counts characters.
  for (int i = 0; i < 500; ++i) longest += "ß";
  // Several cases break two rules and so show which check comes first. Ten names and a trailing
  // dot make 11 levels and are reported as too deep, not as empty; a..b lacks a value too, but its
  // path is what is reported.
  const std::pair<Json, std::string> cases[] = {
      {filter("", "EXISTS"), "Invalid operator: EXISTS"},
      {filter(longest + ".", "exists"), "Path too long. Maximum 500 characters."},
      {filter("a.b.c.d.e.f.g.h.i.j.", "exists"), "Path too deep. Maximum 10 levels allowed."},
      {filter("a..b", "="), "Empty identifier"},
      {filter("[x]", "exists"), "Empty identifier"},
      {filter("a' --", "exists"), "Invalid characters in identifier: a' --"},
      {filter("a'[0]", "exists"), "Invalid characters in identifier: a'"},
      {filter("a[0", "exists"), "Invalid characters in identifier: a[0"},
      {filter("a[0][1]", "exists"), "Invalid array syntax: a[0][1]"},
      {filter("a[-1]", "exists"), "Invalid array index: -1"},
      {filter("a[1]x", "exists"), "Invalid array index: 1]x"},
      {filter("a[]", "exists"), "Invalid array index: "},
      {filter("a", "="), "Value required for = operator"},
      {filter("a", "has_key", 5), "String value required for has_key operator"},
      {filter("a", "has_key", "b'"), "Invalid characters in identifier: b'"},
  };
  for (const auto& [one, error] : cases) search(admin, {one}).expect_error(400, error);

  search(admin, {filter(longest, "exists"), filter("a.b.c.d.e.f.g.h.i.j[0]", "exists")}).expect(200);
  search(admin, std::vector(20, filter("a", "=", 1))).expect(200);
  // One filter over the limit, together with a bad workspace id: the count is reported first.
  search(admin, std::vector(21, filter("a", "=", 1)), {{"workspaceId", "7"}})
      .expect_error(400, "Too many filters. Maximum 20 filters allowed.");
  search(admin, {}, {{"workspaceId", "7"}}).expect_error(400, "Invalid workspace_id");
  search(admin, {filter("a", "=", std::string(2'097'152, 'x'))}).expect(413);
}

TEST_F(Search, AnswersInPagesWithDeletedFillsToo) {
  for (const auto* id : {"a", "b", "c"}) add_fill(id, "{}", admin);
  db.exec("UPDATE strips SET created_at = '2001-03-10 14:05:09Z', deleted_at = NOW() WHERE id = 'a'");
  EXPECT_EQ(found(search(admin, {}, {{"planId", "plan"}, {"limit", 2}})), "b c");
  EXPECT_EQ(found(search(admin, {}, {{"planId", "other"}})), "");
  // With 3 fills, offset 7 is brought back to 2, the last position, which holds the oldest fill,
  // a, although it is deleted.
  search(admin, {}, {{"offset", 7}})
      .expect_body(
          R"({"items":[{"fillId":"a","caseNumber":"","planId":"plan","planName":"Unknown Plan","createdBy":")" +
          admin.email +
          R"(","createdAt":"2001-03-10 14:05:09+00","status":"draft"}],"totalCount":3,"limit":20,"offset":2})");
}

TEST_F(Search, FindsOnlyWhatTheCallerMayRead) {
  add_fill("admins", R"({"n": 1})", admin);
  add_fill("own", R"({"n": 1})", member);
  // This fill lies in the outsider's own workspace, so it stays hidden even from the admin here.
  add_fill("foreign", R"({"n": 1})", outsider);
  db.exec("INSERT INTO workspace_policies (workspace_id, operator_can_read_all_fills) VALUES ($1, false)", workspace);

  EXPECT_EQ(found(search(admin, {filter("n", "=", 1)})), "admins own");
  EXPECT_EQ(found(search(member, {filter("n", "=", 1)}, {{"planId", "plan"}})), "own");
  search(outsider, {}).expect_error(403, "Access denied to workspace");
}

}  // namespace
}  // namespace velunda::test
