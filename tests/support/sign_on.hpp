#pragma once

#include <functional>
#include <string>

#include "support/api.hpp"
#include "support/identity_provider.hpp"
#include "support/peer.hpp"

namespace velunda::test {

// A workspace whose single sign-on goes through a scripted provider, and a browser that is not logged in.
class SignOnTest : public ApiTest {
 protected:
  // Makes the token endpoint's answer from the claims that an honest provider would sign.
  using Script = std::function<Answer(Json claims)>;

  SignOnTest();

  // Saves the settings as the admin. The secret is "hush".
  Reply configure(const Json& changes = Json::object());
  // Changes here and below are JSON merge patches: null removes a member.
  void publish_metadata(const Json& changes = Json::object());
  void publish_keys(const Json& keys);

  static Answer tokens(const std::string& id_token);
  Script honest(const Json& changes = Json::object()) const;

  // Starts a login, and gives the callback's path and query.
  std::string begin_login(const std::string& email, const Script& script, const std::string& query = "");
  Reply sign_in(const std::string& email, const std::string& query = "");
  Reply sign_in_with(const Script& script);

  // Expects no session, and a bare 500 with this in the log since the last such expectation.
  void expect_failure(const Reply& reply, const std::string& logged, Caller caller = Caller::current());

  static constexpr const char* settings = "/api/settings/oidc";
  static constexpr const char* login = "/api/auth/oidc/login";
  static constexpr const char* callback = "/api/auth/oidc/callback";
  static constexpr const char* metadata = "/.well-known/openid-configuration";

  const Json header{{"alg", "RS256"}, {"kid", "current"}};
  const SigningKey key;
  Peer provider;
  const Client browser{server};

 private:
  std::size_t log_seen_ = 0;
};

}  // namespace velunda::test
