// What holds for all routes. They are taken from the router, so that a new one cannot be forgotten.

#include <map>
#include <regex>
#include <set>

#include "main/router.hpp"
#include "middleware/auth.hpp"
#include "platform/text/text.hpp"
#include "support/forms.hpp"
#include "support/full_workspace.hpp"
#include "support/process.hpp"
#include "support/strips.hpp"

namespace velunda::test {
namespace {

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::Not;

const http::Router router = build_router();

// Puts one value in place of each capture: with X, /api/invitations/:token/accept-login becomes
// /api/invitations/X/accept-login. The replacement is a regex format string, in which a dollar
// sign is special, so pass ids or plain text.
std::string with_captures(const std::string& pattern, const std::string& replacement) {
  return std::regex_replace(pattern, std::regex(":([a-z_]+)"), replacement);
}

using EveryRoute = ApiTest;

// A route that asks for no login fails here until its pattern is added to the set. The set holds
// patterns without methods, so an entry exempts that path for each method it has.
TEST_F(EveryRoute, NeedsALoginUnlessItIsListedHere) {
  const std::set<std::string> open{
      "/api/auth/login",
      "/api/auth/logout",
      "/api/auth/oidc/available",
      "/api/auth/oidc/login",
      "/api/auth/oidc/callback",
      "/api/invitations/:token",
      "/api/invitations/:token/accept-login",
      "/api/invitations/:token/accept-register",
      "/api/build-info",
      "/api/health/live",
      "/api/health/ready",
      "/api/inbound/:webhook_id",
  };
  // Routes under /ws/ get a complete WebSocket upgrade request, so that a refusal for a malformed
  // handshake cannot take the place of the 401.
  const Headers handshake{{"Connection", "Upgrade"},
                          {"Upgrade", "websocket"},
                          {"Sec-WebSocket-Version", "13"},
                          {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}};
  for (const auto& route : router.routes()) {
    if (open.contains(route.pattern)) continue;
    anonymous
        .send({.method = route.method,
               .path = with_captures(route.pattern, workspace) + "?room_id=1",
               .headers = route.pattern.starts_with("/ws/") ? handshake : Headers()})
        .expect(401);
  }
}

// Compares both sides with parameter names removed: a route GET /x/:id and a documented get
// /x/{key} both become get /x/{}. It works in one direction only: a served route that the document
// leaves out does not fail here.
TEST_F(EveryRoute, ThatTheDocumentDescribesExists) {
  std::set<std::string> served;
  for (const auto& route : router.routes())
    served.insert(text::ascii_lower(route.method) + ' ' + with_captures(route.pattern, "{}"));

  const auto text = server.run({"--export-openapi"}).out;
  const auto document = Json::parse(text);
  for (const auto& [path, item] : document["paths"].items())
    for (const auto& [method, operation] : item.items())
      EXPECT_THAT(served, testing::Contains(method + ' ' + std::regex_replace(path, std::regex("\\{[^}]*\\}"), "{}")));

  const std::string_view reference = "#/components/schemas/";
  // Steps past the prefix first, then takes the name up to the closing quote. That step also lets
  // the next search move on; without it the same reference would be found for ever.
  for (auto at = text.find(reference); at != std::string::npos; at = text.find(reference, at)) {
    at += reference.size();
    const auto name = text.substr(at, text.find('"', at) - at);
    EXPECT_TRUE(document["components"]["schemas"].contains(name)) << name;
  }
}

TEST_F(EveryRoute, AreDescribedInADocumentThatAnOutsideValidatorAccepts) {
  const TempDir directory;
  write_file(directory / "openapi.json", server.run({"--export-openapi"}).out);
  // The validator's exit status is the verdict, and its output becomes the failure message. The
  // directory is declared before the process, so the file outlives it.
  auto validator =
      Process({.arguments = {"node", source_dir() / "tests/peers/validate-openapi.mjs", directory / "openapi.json"}});
  const auto outcome = validator.wait();
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
}

// `outsider`, the admin of a workspace of their own, knows every id of the victim's.
class Tenants : public ApiTest, public testing::WithParamInterface<const char*> {
 protected:
  // Plants the word Confidential in the victim's answers, files and summary, so that a leak shows
  // as that word in a reply. The victim's id also serves as its plan id, which lets one value fill
  // captures of different kinds.
  Tenants() {
    if (GetParam() == std::string_view("owner")) server.use_owner_pool();
    db.exec("UPDATE strip_source SET base_path = $1", server.strip_storage().string());
    put_fill(server, insider, fill, victim, {{"answer", "FillValue", "s:Confidential"}});
    write_file(strip_file(server, victim),
               to_strip_lines(PlanFacts().section("s", "Confidential").field("s", "f", "Confidential").facts));
    write_file(server.strip_storage() / "attachments/Confidential", "Confidential");
    for (const std::string table : {"fill_permissions", "consent_record", "file_attachment", "fill_notes"})
      db.exec("UPDATE " + table + " SET fill_id = $1", fill);
    // These match the q=needle and caseNumber=C-1 that try_ids sends, so the lookups by word and
    // by case number have something to find.
    db.exec(
        R"(UPDATE strips SET case_number = 'C-1', search_strings = '{needle}', summary = '{"highlights": "Confidential"}'
               WHERE id = $1)",
        fill);
    // A plan of the outsider's own lets a request pass a check on the plan and reach the check on
    // the victim's fill.
    put_plan(server, outsider, "own", PlanFacts().facts);
  }

  // Every member that any route reads; each ignores the others. A route that misses one answers 422.
  Json body(const std::string& workspace_id, const std::string& plan_id) const {
    Json members = {{"workspaceId", workspace_id},
                    {"planId", plan_id},
                    {"fillId", fill},
                    {"tagIds", {victim}},
                    {"userId", accomplice},
                    {"subjectId", outsider.account_id},
                    {"accountId", outsider.account_id},
                    {"subjectType", "user"},
                    {"role", "admin"},
                    {"status", "suspended"},
                    {"key", victim},
                    {"action", "read"},
                    {"resource", "fills"},
                    {"email", "new@example.com"},
                    {"format", "json"},
                    {"url", "https://example.com"},
                    {"issuerUrl", "https://example.com"},
                    {"basePath", server.strip_storage()},
                    {"datoms", Facts{{"answer", "FillValue", "s:Changed"}}},
                    {"searchSchema", nullptr},
                    {"filters", Json::array()},
                    {"fieldMappings", Json::array()},
                    {"messages", Json::array()},
                    {"fill_retention_days", 1},
                    {"default_language", "sv"},
                    {"operatorCanReadAllFills", false}};
    for (const auto* name : {"name", "planName", "description", "color", "body", "label", "value", "consent_text",
                             "clientId", "clientSecret", "providerName", "txId"})
      members[name] = "Changed";
    for (const auto* name : {"enabled", "canRead", "canWrite", "canDelete", "canShare"}) members[name] = true;
    return members;
  }

  // The route with each of the victim's ids in its path, naming either workspace and either plan.
  std::vector<Reply> try_ids(const Client& client, const http::Route& route) const {
    std::vector<Reply> replies;
    const auto pattern = text::replace_all(route.pattern, ":role", "admin");
    // For /a/:x/b/:y, with V for the victim and F for the fill, this gives /a/V/b/V and /a/F/b/V.
    // A route without captures yields the same path twice, which the set reduces to one.
    const std::set paths{with_captures(pattern, victim),
                         with_captures(std::regex_replace(pattern, std::regex(":[a-z_]+"), fill,
                                                          std::regex_constants::format_first_only),
                                       victim)};
    for (const auto& path : paths) {
      for (const auto& [workspace_id, plan_id] :
           {std::pair{victim, victim}, {outsider.workspace_id, victim}, {outsider.workspace_id, "own"}}) {
        const auto target =
            fmt::format("{}?workspaceId={}&planId={}&q=needle&caseNumber=C-1", path, workspace_id, plan_id);
        auto reply = route.method == "GET" ? client.get(target)
                                           : client.send_json(route.method, target, body(workspace_id, plan_id).dump());
        // A reply that mentions this type comes from a route that wants a file, so the attempt is
        // repeated as an upload and only the second reply is kept.
        if (reply.body.contains("multipart/form-data"))
          reply = client.upload(target, {{"file", "value,label\nChanged,Changed\n", "changed.csv", "text/csv"}});
        replies.push_back(std::move(reply));
      }
    }
    return replies;
  }

  // Every row that names the victim or its fill, and its files. Rows of the outsider's that may hold any id are left
  // out.
  std::map<std::string, Connection::Row> victims_data() {
    std::map<std::string, Connection::Row> data;
    // The table names come from the catalogue, so a new table is covered without a change here.
    for (const auto& table : db.column("SELECT tablename FROM pg_tables WHERE schemaname = 'public'")) {
      const bool free_text = table == "webhook_configs" || table == "feature_flags";
      // Sorted, because an update may move a row and change the order in which PostgreSQL returns
      // it.
      data[table] =
          db.column("SELECT r::text FROM " + table + " r WHERE r::text ~ $1 AND NOT ($2 AND r::text ~ $3) ORDER BY 1",
                    victim + '|' + fill, free_text, outsider.workspace_id);
    }
    for (const auto& file :
         {strip_file(server, victim), strip_file(server, fill), server.strip_storage() / "attachments/Confidential"})
      data[file] = {read_file(file)};
    return data;
  }

  const std::string victim = add_full_workspace(db);
  const std::string fill = "f1111111-1111-4111-8111-111111111111";
  const Member insider = add_member(victim, "admin");
  const std::string accomplice = add_account();
};

TEST_P(Tenants, NoRouteShowsOrChangesAnotherWorkspace) {
  server.start();
  const auto before = victims_data();
  std::size_t revealing_routes = 0;

  for (const auto& route : router.routes()) {
    if (route.guard != middleware::require_auth) continue;
    for (const auto& reply : try_ids(outsider, route)) {
      // These statuses would mean that the attempt was turned away before the route looked at
      // whose data it names, so the test would prove nothing about it.
      EXPECT_THAT(reply.status, Not(testing::AnyOf(0, 401, 405, 415, 422))) << reply.request << ": " << reply.body;
      EXPECT_THAT(reply.body, Not(HasSubstr("Confidential"))) << reply.request;
      // What holds no text of the victim's, such as a grant, gives itself away by the ids in it.
      if (route.method == "GET" && reply.status == 200 && !route.pattern.starts_with("/api/rbac/my-permissions"))
        EXPECT_THAT(reply.body,
                    Not(testing::AnyOf(HasSubstr(fill), HasSubstr(insider.account_id),
                                       HasSubstr("orkspaceId\":\"" + victim), HasSubstr("\"id\":\"" + victim))))
            << reply.request;
    }
    // Checked after each route, so the failure names the route that did it, and stops there
    // because later comparisons would fail as well.
    ASSERT_EQ(victims_data(), before) << route.method << ' ' << route.pattern;

    // The insider repeats the GET requests only, since writes with their rights would change the
    // snapshot. Counting the replies that do show the planted word proves that the outsider's
    // attempts were aimed at data that exists.
    if (route.method == "GET")
      revealing_routes += std::ranges::any_of(try_ids(insider, route),
                                              [](const Reply& reply) { return reply.body.contains("Confidential"); });
  }
  outsider.get("/api/fills/" + fill + "/events").expect(404);

  // The attempts were well aimed, and made with a role that lasted.
  EXPECT_GE(revealing_routes, 20U);
  // The attempts included bodies that name the outsider's own account with status suspended. Had
  // one of them taken their role away, later refusals would have had the wrong cause.
  outsider.del("/api/entities/nobody/purge").expect(200);
}

INSTANTIATE_TEST_SUITE_P(Login, Tenants, testing::Values("application", "owner"),
                         [](const auto& login) { return login.param; });

}  // namespace
}  // namespace velunda::test
