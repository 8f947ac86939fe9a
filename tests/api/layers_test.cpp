/*
 * Drives a running server over HTTP to check what its outer layers do around the handlers: probes,
 * CORS, body limits, parsing, timeouts, metrics, documentation pages and sessions. Tests that need
 * settings put them in env before their first request, and a later change is followed by a
 * restart. The anonymous client has no session, so where it gets something other than 401 from
 * /api/tags, a layer has answered ahead of the session check.
 */
#include "support/api.hpp"

namespace velunda::test {
namespace {

using testing::HasSubstr;
using testing::Not;

using Layers = ApiTest;

TEST_F(Layers, AnswerProbesAndUnknownMethodsWithoutASession) {
  env["INSTANCE_SLOT"] = "blue";
  anonymous.get("/api/health/live").expect(200).expect_body(R"({"status":"ok"})");
  anonymous.with_http2().get("/api/health/ready").expect(200).expect_body(R"({"status":"ready"})");
  EXPECT_THAT(anonymous.get("/api/build-info").body,
              testing::MatchesRegex(R"(\{"git_hash":"[0-9a-f]{7}","instance_slot":"blue"\})"));
  // A GET on this path without a session gives 401, so the 405 shows that the method is checked
  // first.
  anonymous.del("/api/tags").expect_bare(405).expect_header("allow", "GET,HEAD,POST");
}

TEST_F(Layers, AllowOnlyListedOrigins) {
  // The spaces around the entries must be trimmed, or the second origin would not match below.
  env["CORS_ORIGINS"] = " https://a.example , https://b.example";
  anonymous.with_header("Origin", "https://b.example")
      .send({.method = "OPTIONS", .path = "/api/tags"})
      .expect_bare(200)
      .expect_header("access-control-allow-origin", "https://b.example")
      .expect_header("access-control-allow-methods", "GET,POST,PUT,DELETE,PATCH")
      .expect_header("access-control-allow-headers", "content-type,x-api-key");
  // The 401 comes from the lack of a session, not from the origin. What marks the origin as
  // refused is the empty allow-origin value, which makes a browser withhold the reply from the
  // page.
  const auto refused = anonymous.with_header("Origin", "http://localhost:3001")
                           .get("/api/tags")
                           .expect_bare(401)
                           .expect_header("access-control-allow-credentials", "true");
  EXPECT_EQ(refused.header("access-control-allow-origin"), "");
}

TEST_F(Layers, RefuseOversizedBodies) {
  // One byte more than 25 MiB, which is 26,214,400.
  const std::string huge(26'214'401, ' ');
  anonymous.send_json("POST", "/api/tags", huge).expect_text(413, "length limit exceeded");
  // A chunked request declares no length, so the excess shows only while the body is read. The
  // admin session keeps a 401 from hiding the result.
  admin.with_header("Transfer-Encoding", "chunked").send_json("POST", "/api/tags", huge).expect(413);
  // The lower limit of the list, search and strip routes is theirs alone.
  admin.post("/api/tags", {{"name", "Large"}, {"color", ""}, {"note", std::string(3 * 1024 * 1024, 'x')}}).expect(200);
}

TEST_F(Layers, RefuseBodiesAndPathsThatCannotBeRead) {
  const std::string unparsed = "Failed to parse the request body as JSON: ";
  const std::string unfit = "Failed to deserialize the JSON body into the target type: ";
  struct Case {
    std::string body;
    int status;
    std::string text;
  };
  for (const auto& [body, status, text] : {
           // Text that is not JSON gives 400, while valid JSON of the wrong shape gives 422. The
           // 100,000 open brackets sit under a key the target does not need, so even skipping a
           // value must end in an error and not exhaust the stack.
           Case{"", 400, unparsed},
           Case{"{\"name\":\"\xff\",\"color\":\"\"}", 400, unparsed},
           Case{R"({"x":)" + std::string(100'000, '['), 400, unparsed},
           Case{R"({"name":"a"})", 422, unfit + "missing field `color`"},
           Case{R"({"name":1,"color":""})", 422, unfit + "name: invalid type"},
       })
    admin.send_json("POST", "/api/tags", body).expect_text(status, text);

  // The body is valid JSON without the required fields, so a 415 instead of a 422 shows that the
  // content type is checked first.
  admin.send({.method = "POST", .path = "/api/tags", .headers = {{"Content-Type", "text/plain"}}, .body = "{}"})
      .expect_text(415, "Expected request with `Content-Type: application/json`");
  // The escape decodes to a single byte that is not valid UTF-8, so no path parameter can be made
  // of it.
  admin.del("/api/tags/%ff").expect_text(400, "Invalid URL: ");
}

TEST_F(Layers, TimeOutAHandlerAndFreeItsConnection) {
  env["REQUEST_TIMEOUT_SECS"] = "1";
  env["DB_MAX_CONNECTIONS"] = "1";
  server.start();
  auto other = db.connect();
  // LOCK takes the strongest table lock by default, so even reads of tags wait until the COMMIT.
  other.exec("BEGIN; LOCK tags");
  admin.post("/api/tags", {{"name", "Late"}, {"color", ""}}).expect_bare(408);
  // The abandoned insert must be gone from the database before the lock is. Otherwise it could
  // still go through, and the list below would not be empty.
  eventually([&] { return db.blocked() == 0; });
  other.exec("COMMIT");
  admin.get("/api/tags").expect(200).expect_body("[]");
}

TEST_F(Layers, CountRequestsUnderBoundedLabels) {
  anonymous.get("/metrics").expect(200).expect_body("");
  // Both paths count under the one pattern with :id, and refused requests are counted as well,
  // hence the 2.
  for (int i = 0; i < 2; ++i) anonymous.del("/api/tags/" + std::to_string(i));
  // The first 32 unfamiliar methods, M0 to M31, keep their own label. M32 to M39 share OTHER,
  // which gives its count of 8.
  for (int i = 0; i < 40; ++i) anonymous.send({.method = "M" + std::to_string(i), .path = "/nowhere"});

  const auto metrics = anonymous.get("/metrics").body;
  EXPECT_THAT(metrics, HasSubstr(R"(http_requests_total{method="DELETE",path="/api/tags/:id",status="401"} 2)"));
  EXPECT_THAT(metrics, HasSubstr(R"(http_requests_total{method="M31",path="unknown",status="200"} 1)"));
  EXPECT_THAT(metrics, HasSubstr(R"(http_requests_total{method="OTHER",path="unknown",status="200"} 8)"));
  EXPECT_THAT(metrics, HasSubstr(R"(http_request_duration_seconds_count{method="DELETE",path="/api/tags/:id"} 2)"));
}

TEST_F(Layers, ServeTheDocumentationOnlyOutsideProduction) {
  env["ENABLE_SWAGGER"] = "true";
  EXPECT_EQ(anonymous.get("/api-docs/openapi.json").json(), Json::parse(server.run({"--export-openapi"}).out));
  anonymous.get("/swagger-ui").expect(303).expect_header("location", "/swagger-ui/");
  EXPECT_THAT(anonymous.get("/swagger-ui/").body, HasSubstr("swagger-ui-bundle.js"));
  // The script is far larger than the default HTTP/2 window of 65,535 bytes, so it arrives whole
  // only if flow control works.
  EXPECT_GT(anonymous.with_http2().get("/swagger-ui/swagger-ui-bundle.js").expect(200).body.size(), 500'000U);

  // ENABLE_SWAGGER is still true here, so production overrides it.
  env["ENVIRONMENT"] = "production";
  server.restart();
  EXPECT_THAT(anonymous.get("/swagger-ui/").body, Not(HasSubstr("swagger")));
}

using Sessions = ApiTest;

TEST_F(Sessions, AdmitOnlyLiveAndReadableOnes) {
  // The rows are changed before the first request, because a session once found is served from
  // memory. An expiry equal to the present moment already counts as past.
  db.exec("UPDATE session SET expires_at = NOW() WHERE account_id = $1", member.account_id);
  // This is valid JSON, but the entry names no workspace. Such a session gives 500, not the 401 of
  // an expired one.
  db.exec(R"(UPDATE session SET accessible_workspaces = '[{"role":"admin"}]' WHERE account_id = $1)",
          outsider.account_id);
  const auto homeless = add_session(add_account(), {});

  anonymous.get("/api/tags").expect_bare(401);
  anonymous.with_header("Cookie", "session_token=" + std::string(300, 'x')).get("/api/tags").expect_bare(401);
  member.get("/api/tags").expect_bare(401);
  outsider.get("/api/tags").expect_bare(500);
  homeless.get("/api/tags").expect_text(400, "No workspace available for user");
  EXPECT_EQ(admin.get("/api/tags").expect(200).set_cookie("session_token"), "");
}

TEST_F(Sessions, AreServedFromMemoryOnceFound) {
  admin.get("/api/tags").expect(200);
  db.exec("DELETE FROM session");
  admin.get("/api/tags").expect(200);
  // The member has made no request before the rows went, so this lookup reaches the database and
  // finds nothing.
  member.get("/api/tags").expect_bare(401);
}

}  // namespace
}  // namespace velunda::test
