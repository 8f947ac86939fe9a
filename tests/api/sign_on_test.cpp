/*
 * Tests the login through an OpenID Connect provider from the first redirect to the opened
 * session. login sends the browser to the provider and leaves the whole pending state in the
 * oidc_state cookie; the callback compares that cookie with the returned state, exchanges the
 * code, checks the ID token and sets session_token. One test runs against a real provider; most
 * others use a scripted one, whose answers and recorded requests show how far a login got.
 * Failures are mostly recognised by the logged reason.
 */
#include "support/sign_on.hpp"

#include <ctime>
#include <future>
#include <map>

#include <fmt/format.h>

#include "platform/crypto/digest.hpp"
#include "platform/text/encoding.hpp"

namespace velunda::test {
namespace {

using testing::HasSubstr;
using testing::MatchesRegex;
using SignOn = SignOnTest;

std::map<std::string, std::string> query_of(const Reply& redirect) {
  const auto url = redirect.header("location");
  const auto pairs = text::form_decode(url.substr(url.find('?') + 1));
  return {pairs.begin(), pairs.end()};
}

TEST_F(SignOn, WorksWithARealProviderAndEachOfItsAlgorithms) {
  const IdentityProvider real(server.port);
  const auto use = [&](const std::string& client_id, const std::string& secret) {
    configure({{"issuerUrl", real.issuer()}, {"clientId", client_id}, {"clientSecret", secret}}).expect(200);
  };
  const auto visit = [&] {
    const auto started = browser.get(login + std::string("?return_url=/plans")).expect(307);
    return real.log_in(started.header("location"), "Ada@Example.com");
  };
  admin.post("/api/users/invite", {{"workspaceId", workspace}, {"email", "ada@example.com"}, {"role", "admin"}})
      .expect(200);

  for (const auto* algorithm :
       {"RS256", "RS384", "RS512", "PS256", "PS384", "PS512", "ES256", "ES384", "ES512", "EdDSA"}) {
    SCOPED_TRACE(algorithm);
    use(algorithm, IdentityProvider::client_secret);
    // Empties the session of the round before, so that reading the settings proves this round's
    // login worked.
    browser.set_cookie("session_token", "");
    browser.get(visit()).expect_bare(307).expect_header("location", "/plans");
    browser.get(settings).expect(200);
  }
  EXPECT_EQ(db.rows("SELECT a.name, l.email, l.provider_id FROM account a JOIN login_method l ON l.account_id = a.id"),
            (std::vector<Connection::Row>{{"Ada Lovelace", "ada@example.com", real.issuer()}}));

  const auto way_back = visit();
  const auto pending = browser.cookie("oidc_state");
  browser.get(way_back).expect(307);
  // The first return used up the cookie. Putting it back lets the repeated code get as far as the
  // provider, which must reject it; otherwise the missing cookie would end the attempt sooner.
  browser.set_cookie("oidc_state", pending);
  expect_failure(browser.get(way_back), R"(OIDC token exchange failed: status 400, error "invalid_grant")");

  use("RS256", "wrong");
  expect_failure(browser.get(visit()), R"(OIDC token exchange failed: status 401, error "invalid_client")");
}

TEST_F(SignOn, StartsWithTheWholeStateInACookie) {
  // The no-break space and the tab separate scopes like blanks. openid is put in front even though
  // it is listed, so the request carries it twice.
  configure({{"scopes", " email\u00a0\tprofile  openid"}});
  const auto started = browser.get(login).expect_bare(307);
  const auto pending = Json::parse(browser.cookie("oidc_state"));
  // Unpadded base64url holds 6 bits a character, so the 22 characters of the token and the nonce
  // carry 16 bytes, and the 43 of the verifier carry 32.
  EXPECT_THAT(started.set_cookie("oidc_state"),
              MatchesRegex(R"(oidc_state=\{"csrf_token":"[-_0-9a-zA-Z]{22}","nonce":"[-_0-9a-zA-Z]{22}",)"
                           R"("pkce_verifier":"[-_0-9a-zA-Z]{43}","invitation_token":null,"return_url":null,)"
                           R"("workspace_id":")" +
                           workspace + R"("\}; HttpOnly; SameSite=Lax; Secure; Path=/; Max-Age=300)"));
  // The endpoint in the metadata already has a query, so the parameters must be joined with & and
  // not with a second question mark.
  EXPECT_TRUE(started.header("location").starts_with(provider.url("/authorize?tenant=1&")));
  EXPECT_EQ(
      Json(query_of(started)),
      (Json{{"tenant", "1"},
            {"response_type", "code"},
            {"client_id", "forms"},
            {"redirect_uri", server.port.url() + callback},
            {"scope", "openid email profile openid"},
            {"state", pending["csrf_token"]},
            {"nonce", pending["nonce"]},
            {"code_challenge_method", "S256"},
            {"code_challenge", text::base64url_encode(crypto::sha256(pending["pkce_verifier"].get<std::string>()))}}));

  // Text that could end the cookie's value or begin another header line if it were copied raw: a
  // semicolon, a quote, a control character and a line break. %41 would reveal a value decoded
  // once too often.
  const std::string hostile = "/a\\; Domain=evil.example\x7f\r\n\"%41";
  const auto forged = browser.get(fmt::format("{0}?return_url={1}&invitation_token={1}", login, url_encode(hostile)));
  const auto cookie = forged.set_cookie("oidc_state");
  // Cuts at the first semicolon. If the one in the text got through, the rest would begin with its
  // Domain and not with HttpOnly.
  EXPECT_EQ(cookie.substr(cookie.find(';')), "; HttpOnly; SameSite=Lax; Secure; Path=/; Max-Age=300");
  const auto next = Json::parse(browser.cookie("oidc_state"));
  EXPECT_EQ(next["return_url"], hostile);
  EXPECT_EQ(next["invitation_token"], hostile);
  EXPECT_NE(next["csrf_token"], pending["csrf_token"]);
}

TEST_F(SignOn, MarksBothCookiesSecureUnlessToldOtherwise) {
  configure();
  // Unset, 1 and true switch Secure on; the other values tried, TRUE among them, switch it off, so
  // letter case counts.
  const std::pair<std::optional<std::string>, bool> cases[] = {{std::nullopt, true}, {"1", true},  {"true", true},
                                                               {"false", false},     {"0", false}, {"TRUE", false},
                                                               {"yes", false}};
  const auto is_secure = [](const std::string& cookie) { return cookie.substr(cookie.find(';')).contains("; Secure"); };
  for (const auto& [setting, secure] : cases) {
    SCOPED_TRACE(setting.value_or("unset"));
    if (setting)
      env["COOKIE_SECURE"] = *setting;
    else
      env.erase("COOKIE_SECURE");
    server.restart();
    EXPECT_EQ(is_secure(browser.get(login).expect(307).set_cookie("oidc_state")), secure);
    EXPECT_EQ(is_secure(sign_in(member.email).expect(307).set_cookie("session_token")), secure);
  }
}

TEST_F(SignOn, LeadsBackToTheHostThatWasAskedFor) {
  configure();
  // Forwarded beats X-Forwarded-Host only if its first element names a host: in the third case
  // host stands after the comma and is passed over, in the fourth it is found, despite its capital
  // letter, and loses its quotes. The first case gets http, the others https.
  const std::pair<Headers, std::string> cases[] = {
      {{{"Host", "localhost:3060"}}, "http://localhost:3060"},
      {{{"Host", "LOCALHOST"}}, "https://LOCALHOST"},
      {{{"X-Forwarded-Host", "b.example"}, {"Forwarded", "for=1.2.3.4, host=c.example"}}, "https://b.example"},
      {{{"X-Forwarded-Host", "b.example"}, {"Forwarded", R"(for=x; Host="a.example:8", host=c)"}},
       "https://a.example:8"},
  };
  for (const auto& [headers, origin] : cases)
    EXPECT_EQ(query_of(browser.send({.path = login, .headers = headers}))["redirect_uri"], origin + callback);
  expect_failure(browser.with_header("X-Forwarded-Host", "a:port").get(login), "Invalid redirect URI: ");
}

TEST_F(SignOn, ReturnsToPathsOfThisSiteOnly) {
  configure();
  const auto landing = [&](const std::string& url) {
    return sign_in(member.email, "?return_url=" + url_encode(url)).expect(307).header("location");
  };
  EXPECT_EQ(landing("/plans;v=1?q=é"), "/plans;v=1?q=é");
  for (const auto* url : {"", "plans", "//evil.example", "/\\evil.example", "https://evil.example", "/\t/evil.example",
                          "/a\r\nb", "/\x7f", "/\u0085"})
    EXPECT_EQ(landing(url), "/") << url;
}

TEST_F(SignOn, EndsOnlyTheLoginThatThisBrowserBegan) {
  configure();
  const auto earlier = begin_login(member.email, honest());
  // The second login overwrites the state cookie, so the way back of the first no longer matches
  // it.
  const auto later = begin_login(member.email, honest());
  const auto calls = provider.requests().size();
  auto pending = Json::parse(browser.cookie("oidc_state"));

  EXPECT_FALSE(browser.get(callback + std::string("?error=denied&state=x")).expect(400).has_header("set-cookie"));
  // The mismatch also uses up the cookie, which is why the later login, right in itself, then
  // fails for lack of one.
  browser.get(earlier).expect_bare(307).expect_header("location", "/?error=oidc_error");
  EXPECT_THAT(server.wait_for_log("OIDC callback: CSRF token mismatch"), HasSubstr("velunda_server::routes::oidc"));
  browser.get(later).expect_bare(400);
  server.wait_for_log("OIDC callback: missing oidc_state cookie");

  browser.set_cookie("oidc_state", "{}");
  EXPECT_FALSE(browser.get(later).expect_bare(400).has_header("set-cookie"));
  // The state is that of the later login with only the workspace changed, so its csrf token still
  // fits and the workspace alone decides the answer.
  for (const auto& [workspace_id, status] : {std::pair{std::string("nonsense"), 400}, {outsider.workspace_id, 404}}) {
    pending["workspace_id"] = workspace_id;
    browser.set_cookie("oidc_state", pending.dump());
    EXPECT_THAT(browser.get(later).expect_bare(status).set_cookie("oidc_state"), HasSubstr("Max-Age=0"));
  }
  EXPECT_EQ(provider.requests().size(), calls);
}

TEST_F(SignOn, EndsThroughADisabledProviderForFiveMinutesOnly) {
  configure();
  const auto way_back = begin_login(member.email, honest());
  const auto pending = browser.cookie("oidc_state");
  const auto return_after = [&](int seconds) {
    // Backdates the last change of the settings instead of waiting. This must come after
    // configure, which sets the time anew.
    db.exec("UPDATE workspace_oidc_config SET updated_at = NOW() - $1 * INTERVAL '1 second'", seconds);
    browser.set_cookie("oidc_state", pending);
    return browser.get(way_back);
  };
  // Five minutes are 300 seconds: 270 leaves some slack for a slow run, 301 is just over. While
  // the provider is enabled, the age does not matter.
  return_after(301).expect_header("location", "/");
  configure({{"enabled", false}});
  return_after(270).expect_header("location", "/");

  const auto calls = provider.requests().size();
  return_after(301).expect_bare(404);
  EXPECT_EQ(provider.requests().size(), calls);
}

TEST_F(SignOn, RefusesForgedTokens) {
  configure();
  const SigningKey forger;
  const SigningKey weak(1024);
  auto for_encryption = forger.jwk("encryption");
  for_encryption["use"] = "enc";
  publish_keys({key.jwk("current"), weak.jwk("weak"), for_encryption, {{"kty", "oct"}, {"kid", "oct"}, {"k", "aw"}}});
  // This key can really be fetched, so the case with jku could get past the missing key if the
  // server followed the address in the token.
  provider.on("GET", "/forged-keys", Answer::json({{"keys", Json::array({forger.jwk("own")})}}));

  const auto signed_by = [](const SigningKey& signer, const Json& head) -> Script {
    // The signer is captured by reference and so has to outlive the script; the keys above last
    // for the whole test. The header is copied.
    return [&signer, head](const Json& claims) { return tokens(signer.token(head, claims)); };
  };
  const auto hashed_with = [](const std::string& secret, const std::string& kid) -> Script {
    return [=](const Json& claims) {
      const auto input = signing_input({{"alg", "HS256"}, {"kid", kid}}, claims);
      return tokens(input + "." + text::base64url_encode(crypto::hmac_sha256(secret, input)));
    };
  };
  const Script with_other_claims = [&](const Json& claims) {
    // A genuine signature, but over other claims. The part cut off keeps its dot, so it can be
    // appended to the unsigned part directly.
    const auto genuine = key.token(header, {{"email", "somebody@example.com"}});
    return tokens(signing_input(header, claims) + genuine.substr(genuine.rfind('.')));
  };
  // Each script answers the token request and is paired with the start of the reason to be logged.
  // Issuers are compared exactly, so one slash more makes another issuer; a list of two audiences
  // needs an azp of forms; and an exp one second ago is already too late.
  const std::pair<Script, std::string> forgeries[] = {
      {signed_by(forger, header), "the signature is wrong"},
      {with_other_claims, "the signature is wrong"},
      {[&](const Json& claims) { return tokens(signing_input(header, claims) + "."); }, "the signature is wrong"},
      {[](const Json& claims) { return tokens(signing_input({{"alg", "none"}}, claims) + "."); },
       "the algorithm is not"},
      {hashed_with(key.jwk("current").dump(), "current"), "the algorithm is not"},
      {hashed_with("k", "oct"), "the algorithm is not"},
      {signed_by(forger, {{"alg", "RS256"}, {"kid", "current"}, {"jwk", forger.jwk("current")}}), "the signature is"},
      {signed_by(forger, {{"alg", "RS256"}, {"kid", "own"}, {"jku", provider.url("/forged-keys")}}), "no key"},
      {signed_by(forger, {{"alg", "RS256"}, {"kid", "encryption"}}), "no key"},
      {signed_by(weak, {{"alg", "RS256"}, {"kid", "weak"}}), "unusable key"},
      {signed_by(key, {{"alg", "ES256"}, {"kid", "current"}}), "no key"},
      {signed_by(key, {{"alg", "PS256"}, {"kid", "current"}}), "the signature is wrong"},
      {signed_by(key, {{"alg", "RS256"}}), "the token does not name its key"},
      {signed_by(key, {{"alg", "RS256"}, {"kid", "current"}, {"crit", {"b64"}}}), "unusable header"},
      {[](const Json&) { return tokens("a.b"); }, "the token does not have three parts"},
      {honest({{"nonce", "other"}}), "the token is for another nonce"},
      {honest({{"nonce", nullptr}}), "unreadable claims"},
      {honest({{"aud", "other"}}), "the token is for another audience"},
      {honest({{"aud", Json::array({"other"})}, {"azp", "forms"}}), "the token is for another audience"},
      {honest({{"aud", Json::array({"forms", "other"})}}), "the token is for another audience"},
      {honest({{"azp", "other"}}), "the token is for another audience"},
      {honest({{"iss", provider.url("/")}}), "the token is of another issuer"},
      {honest({{"exp", std::time(nullptr) - 1}}), "the token has expired"},
      {honest({{"exp", nullptr}}), "unreadable claims"},
  };
  for (const auto& [script, reason] : forgeries)
    expect_failure(sign_in_with(script), "OIDC ID token verification failed: " + reason);
  EXPECT_EQ(db.count("login_method"), 0);

  // With a single key in the set a token need not name it, though the same header was refused
  // above among several keys.
  publish_keys(Json::array({key.jwk("current")}));
  for (const auto& sound : {signed_by(key, {{"alg", "RS256"}}), honest({{"aud", Json::array({"forms"})}}),
                            honest({{"aud", Json::array({"other", "forms"})}, {"azp", "forms"}})})
    sign_in_with(sound).expect_header("location", "/");
}

TEST_F(SignOn, FailsWithAProviderThatIsDownOrAnswersNonsense) {
  const Port closed;
  configure({{"issuerUrl", "id.example"}});
  expect_failure(browser.get(login), "Invalid issuer URL: ");
  for (const auto& issuer : {closed.url(), provider.url("/"), std::string("ftp://127.0.0.1")}) {
    configure({{"issuerUrl", issuer}});
    expect_failure(browser.get(login), "OIDC discovery failed: ");
  }

  configure();
  // Each answer is wrong in its own way. The fifth is valid JSON after 2 MiB of blanks, so only
  // its size is at fault; the last leads to /elsewhere, which must not be followed.
  const Answer nonsense[] = {Answer::hang_up(),
                             Answer::garbage("\x01\x02 no HTTP\r\n\r\n"),
                             {.body = "<html>"},
                             {.status = 503, .body = "{}"},
                             {.body = std::string(std::size_t{2} << 20, ' ') + "{}"},
                             {.status = 307, .headers = {{"Location", provider.url("/elsewhere")}}}};
  for (const auto& answer : nonsense) {
    expect_failure(sign_in_with([&](const Json&) { return answer; }), "OIDC token exchange failed: ");
    // The key set is broken before the metadata because the metadata is read first: the other way
    // round, its error would hide that of the key set.
    provider.on("GET", "/keys", answer);
    expect_failure(browser.get(login), "OIDC discovery failed: key set: ");
    provider.on("GET", metadata, answer);
    expect_failure(browser.get(login), "OIDC discovery failed: configuration: ");
    // Both are made good again, since the next round's login has to get as far as the token
    // request.
    publish_metadata();
    publish_keys(Json::array({key.jwk("current")}));
  }
  for (const auto& request : provider.requests()) EXPECT_NE(request.path(), "/elsewhere");

  expect_failure(sign_in_with([](const Json&) { return Answer::json({{"access_token", "a"}}); }),
                 "OIDC callback: no ID token in response");
  expect_failure(sign_in_with(honest({{"email", nullptr}})), "OIDC callback: no email in ID token claims");
  // Without a token endpoint the login still starts and fails only at the exchange.
  publish_metadata({{"token_endpoint", nullptr}});
  expect_failure(sign_in(member.email), "OIDC exchange_code config error: ");
  for (const auto* address : {"jwks_uri", "authorization_endpoint", "token_endpoint"}) {
    publish_metadata({{address, "ftp://127.0.0.1/"}});
    expect_failure(browser.get(login), "OIDC discovery failed: ");
  }
}

TEST_F(SignOn, HoldsUpNobodyWhileTheProviderIsSlow) {
  // With one database connection, a login that held it while waiting for the provider would block
  // the admin's request below.
  env["DB_MAX_CONNECTIONS"] = "1";
  env["REQUEST_TIMEOUT_SECS"] = "4";
  configure();
  const auto way_back = begin_login(member.email, [](const Json&) { return Answer::never(); });
  const auto calls = provider.requests().size();
  auto waiting = std::async(std::launch::async, [&] { return browser.get(way_back); });
  // The second request after the count is the token exchange. Waiting for it makes sure the login
  // hangs there before the admin asks.
  EXPECT_EQ(provider.wait_for_request(calls + 2).path(), "/token");

  admin.get(settings).expect(200);
  // A wait of zero only asks: the login must still be pending, or the admin's answer would prove
  // nothing.
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_EQ(waiting.get().expect_bare(408).set_cookie("session_token"), "");
}

TEST_F(SignOn, RefusesAProviderWithASelfSignedCertificate) {
  const TempDir dir;
  const Port port;
  const auto address = fmt::format("127.0.0.1:{}", port.number());
  Process making({.arguments = {"openssl", "req", "-x509", "-newkey", "ed25519", "-noenc", "-subj", "/CN=127.0.0.1",
                                "-addext", "subjectAltName=IP:127.0.0.1", "-keyout", "key", "-out", "certificate"},
                  .directory = dir.path()});
  ASSERT_EQ(making.wait().status, 0);
  const Process impostor(
      {.arguments = {"openssl", "s_server", "-www", "-accept", address, "-key", "key", "-cert", "certificate"},
       .directory = dir.path()});
  // Without this wait the login could fail because nothing listens yet, and not because of the
  // certificate.
  ASSERT_TRUE(wait_until([&] { return port.is_open(); }));

  configure({{"issuerUrl", "https://" + address}});
  expect_failure(browser.get(login), "self-signed certificate");
}

}  // namespace
}  // namespace velunda::test
