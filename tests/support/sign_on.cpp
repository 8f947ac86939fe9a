/*
 * Scripts an identity provider and walks a browser through single sign-on against it. The
 * constructor publishes metadata and keys, and configure() saves the matching settings. The
 * sign-in helpers go through begin_login(), which scripts the token answer before the callback is
 * requested. log_seen_ carries the place reached in the server's log from one expect_failure() to
 * the next.
 */
#include "support/sign_on.hpp"

#include <ctime>

namespace velunda::test {
namespace {

Json patched(Json value, const Json& changes) {
  value.merge_patch(changes);
  return value;
}

}  // namespace

SignOnTest::SignOnTest() {
  publish_metadata();
  publish_keys(Json::array({key.jwk("current")}));
}

Reply SignOnTest::configure(const Json& changes) {
  const Json usual{{"enabled", true},
                   {"providerName", "Town hall"},
                   {"issuerUrl", provider.url()},
                   {"clientId", "forms"},
                   {"clientSecret", "hush"}};
  return admin.put(settings, patched(usual, changes));
}

void SignOnTest::publish_metadata(const Json& changes) {
  const Json usual{{"issuer", provider.url()},
                   {"authorization_endpoint", provider.url("/authorize?tenant=1")},
                   {"token_endpoint", provider.url("/token")},
                   {"jwks_uri", provider.url("/keys")}};
  provider.on("GET", metadata, Answer::json(patched(usual, changes)));
}

void SignOnTest::publish_keys(const Json& keys) { provider.on("GET", "/keys", Answer::json({{"keys", keys}})); }

Answer SignOnTest::tokens(const std::string& id_token) {
  return Answer::json({{"access_token", "a"}, {"token_type", "Bearer"}, {"id_token", id_token}});
}

SignOnTest::Script SignOnTest::honest(const Json& changes) const {
  // Copies the changes, since the script runs later. It also holds this, so it must not outlive
  // the fixture.
  return [this, changes](const Json& claims) { return tokens(key.token(header, patched(claims, changes))); };
}

std::string SignOnTest::begin_login(const std::string& email, const Script& script, const std::string& query) {
  browser.get(login + query).expect(307);
  // The cookie set by the login holds the nonce and the CSRF token, so the token answer can be
  // scripted only after the redirect.
  const auto pending = Json::parse(browser.cookie("oidc_state"));
  provider.on("POST", "/token",
              script({{"iss", provider.url()},
                      {"sub", "1"},
                      {"aud", "forms"},
                      {"exp", std::time(nullptr) + 600},
                      {"nonce", pending["nonce"]},
                      {"email", email}}));
  return callback + ("?code=c0de&state=" + pending["csrf_token"].get<std::string>());
}

Reply SignOnTest::sign_in(const std::string& email, const std::string& query) {
  return browser.get(begin_login(email, honest(), query));
}

Reply SignOnTest::sign_in_with(const Script& script) { return browser.get(begin_login(member.email, script)); }

void SignOnTest::expect_failure(const Reply& reply, const std::string& logged, Caller caller) {
  reply.expect_bare(500, caller);
  if (!reply.set_cookie("session_token").empty()) fail_at(caller, "A session was opened");
  // The line may come after the reply, hence the wait. Searching from log_seen_ keeps the same
  // message from an earlier failure from counting.
  if (!wait_until([&] { return server.log().find(logged, log_seen_) != std::string::npos; }))
    fail_at(caller, "The server never logged: " + logged);
  log_seen_ = server.log().size();
}

}  // namespace velunda::test
