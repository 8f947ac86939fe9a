/*
 * Tests how a workspace's provider settings are stored, read back, offered to visitors and
 * guarded, and what becomes of the client secret. stored_secret shows it as the database has it,
 * while presented_credentials logs in and shows what reaches the provider, so the pair tells
 * whether encryption and decryption fit together. The key comes from key_file or from
 * OIDC_SECRET_KEY.
 */
#include <future>

#include <fmt/format.h>

#include "platform/text/encoding.hpp"
#include "support/sign_on.hpp"

namespace velunda::test {
namespace {

using testing::HasSubstr;
using testing::Not;
using testing::StartsWith;

class SignOnSettings : public SignOnTest {
 protected:
  std::string stored_secret() {
    return db.value("SELECT client_secret FROM workspace_oidc_config WHERE workspace_id = $1", workspace);
  }

  // What the provider is given at a login.
  std::string presented_credentials() {
    // The newest request has to be the token exchange, so it is read right after the login. The 6
    // characters cut off are Basic and the blank.
    sign_in(member.email).expect_header("location", "/");
    return text::base64_decode(provider.requests().back().header("authorization").substr(6)).value();
  }

  const std::filesystem::path key_file = server.strip_storage() / ".oidc_secret_key";
};

TEST_F(SignOnSettings, AreKeptForTheAdminsOwnWorkspace) {
  admin.get(settings).expect_bare(404);
  const auto first = configure({{"clientSecret", ""}}).expect(200).json();
  admin.get(settings).expect_body(fmt::format(
      R"({{"id":{},"workspaceId":"{}","enabled":true,"providerName":"Town hall","issuerUrl":"{}","clientId":"forms",)"
      R"("hasClientSecret":false,"scopes":"openid email profile","createdAt":{},"updatedAt":{}}})",
      first["id"].dump(), workspace, provider.url(), first["createdAt"].dump(), first["updatedAt"].dump()));

  const auto second = configure({{"scopes", ""}, {"enabled", false}}).expect(200).json();
  EXPECT_EQ(second["id"], first["id"]);
  EXPECT_EQ(second["createdAt"], first["createdAt"]);
  EXPECT_NE(second["updatedAt"], first["updatedAt"]);
  EXPECT_EQ(second["scopes"], "");
  EXPECT_EQ(second["hasClientSecret"], true);

  // This failed save must leave the settings as they were; the comparison with second further down
  // proves it.
  configure({{"providerName", std::string(256, 'x')}}).expect_error(500, "Internal server error");
  for (const auto& refused : {member.get(settings), member.put(settings, second), member.del(settings)})
    refused.expect_error(403, "Admin role required");
  anonymous.get(settings).expect_bare(401);
  outsider.get(settings).expect_bare(404);
  // The outsider's request acts on its own workspace, so it succeeds with nothing to delete and
  // must not touch ours.
  outsider.del(settings).expect_bare(204);
  admin.get(settings).expect_json(second);

  admin.del(settings).expect_bare(204);
  admin.get(settings).expect_bare(404);
}

TEST_F(SignOnSettings, AreOfferedOnlyWhenEnabled) {
  const auto probe = [&] { return anonymous.get("/api/auth/oidc/available").expect(200); };
  configure({{"enabled", false}});
  probe().expect_body(R"({"oidc_enabled":false})");
  EXPECT_FALSE(anonymous.get(login).expect_bare(404).has_header("set-cookie"));
  configure();
  probe().expect_body(R"({"oidc_enabled":true,"provider_name":"Town hall"})");
  db.exec("ALTER TABLE workspace_oidc_config RENAME TO gone");
  probe().expect_body(R"({"oidc_enabled":false})");
  anonymous.get(login).expect_bare(500);
}

TEST_F(SignOnSettings, KeepTheSecretEncryptedUnderOneKeyMadeOnFirstUse) {
  env["LOG_LEVEL"] = "debug";
  server.start();
  // Eight first saves at once would expose two keys being made: a secret encrypted under the one
  // that was not kept could not be presented later.
  std::vector<std::future<Reply>> saves(8);
  for (auto& save : saves) save = std::async(std::launch::async, [&] { return configure(); });
  for (auto& save : saves) EXPECT_THAT(save.get().expect(200).body, Not(HasSubstr("hush")));
  EXPECT_THAT(stored_secret(), StartsWith("enc:v1:"));
  EXPECT_THAT(text::base64_decode(stored_secret().substr(7)).value(), Not(HasSubstr("hush")));
  EXPECT_EQ(std::filesystem::status(key_file).permissions(), std::filesystem::perms(0600));

  for (const Json& none : {Json(), Json("")}) configure({{"clientSecret", none}}).expect(200);
  EXPECT_EQ(presented_credentials(), "forms:hush");
  EXPECT_THAT(server.log(), Not(HasSubstr("hush")));

  // The same key now comes from the environment, as the first 64 characters of the file. The old
  // secret must still decrypt, and no new file may appear.
  env["OIDC_SECRET_KEY"] = read_file(key_file).substr(0, 64);
  std::filesystem::remove(key_file);
  server.restart();
  EXPECT_EQ(presented_credentials(), "forms:hush");
  // Id and secret are form-encoded before Base64, so the blank becomes +, the colon %3A and é its
  // two UTF-8 bytes, %C3%A9. An unencoded colon would look like the separator.
  configure({{"clientSecret", "a b:c=é"}});
  EXPECT_EQ(presented_credentials(), "forms:a+b%3Ac%3D%C3%A9");
  EXPECT_FALSE(exists(key_file));

  // A value without the enc:v1: prefix is presented as it stands.
  db.exec("UPDATE workspace_oidc_config SET client_secret = 'plain'");
  EXPECT_EQ(presented_credentials(), "forms:plain");
}

TEST_F(SignOnSettings, CanBeMendedAfterTheKeyIsLost) {
  configure();
  std::filesystem::remove(key_file);
  expect_failure(sign_in(member.email), "Failed to decrypt the OIDC client secret");
  // A login only reads the secret, so it must not make a new key. Saving a new secret afterwards
  // has to work without the old one being readable.
  EXPECT_FALSE(exists(key_file));
  admin.get(settings).expect(200);
  configure({{"clientSecret", "new"}});
  EXPECT_EQ(presented_credentials(), "forms:new");
}

TEST_F(SignOnSettings, StoreNothingUnderAMalformedKey) {
  env["OIDC_SECRET_KEY"] = "c0ffee";
  configure().expect(500);
  EXPECT_THAT(server.wait_for_log("OIDC_SECRET_KEY does not hold"), Not(HasSubstr("c0ffee")));
  EXPECT_EQ(db.count("workspace_oidc_config"), 0);
}

}  // namespace
}  // namespace velunda::test
