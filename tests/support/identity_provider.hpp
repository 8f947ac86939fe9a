#pragma once

#include <memory>
#include <string>

#include "support/json.hpp"
#include "support/port.hpp"
#include "support/process.hpp"

struct evp_pkey_st;

namespace velunda::test {

// A real OpenID Connect provider (oidc-provider). A client's id is the algorithm that its tokens are signed with.
class IdentityProvider {
 public:
  // Comes through Basic authentication only if it is form-encoded.
  static constexpr const char* client_secret = "s3cret: +%=&/";

  // Waits until it serves. Throws if it does not.
  explicit IdentityProvider(const Port& relying_party);

  std::string issuer() const { return port_.url(); }

  // Plays a browser that was sent to `authorization_url`. Gives the path and query that it is sent back to.
  std::string log_in(const std::string& authorization_url, const std::string& email) const;

 private:
  Port port_;
  Process process_;
};

// A fresh RSA key, for a scripted provider and for whoever forges its tokens.
class SigningKey {
 public:
  explicit SigningKey(unsigned bits = 2048);

  Json jwk(const std::string& kid) const;
  // Signed with RS256, whatever the header says.
  std::string token(const Json& header, const Json& claims) const;

 private:
  std::shared_ptr<evp_pkey_st> key_;
};

// The part of a token that its signature covers.
std::string signing_input(const Json& header, const Json& claims);

}  // namespace velunda::test
