#include "support/api.hpp"
#include "support/peer.hpp"

namespace velunda::test {
namespace {

namespace fs = std::filesystem;
using testing::AllOf;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Not;

constexpr auto unwrap = "/v1/sys/wrapping/unwrap";
constexpr auto login = "/v1/auth/approle/login";
constexpr auto config = "/v1/secret/data/fleet/vms/vm-7/config";
constexpr auto credentials = R"({"role_id":"role","secret_id":"secret"})";

class Vault : public ApiTest {
 protected:
  Vault() {
    env["VAULT_ADDR"] = vault.url();
    env["VAULT_VM_ID"] = "vm-7";
    env["VAULT_WRAP_TOKEN"] = "wrapped";
    env["INSTANCE_SLOT"] = "from the environment";
    answer_soundly();
  }

  // Sets sound answers for the three steps. Tests call it again to undo an answer they have
  // broken.
  void answer_soundly() {
    vault.on("POST", unwrap, Answer::json({{"data", Json::parse(credentials)}}));
    vault.on("POST", login, Answer::json({{"auth", {{"client_token", "client"}}}}));
    hold({{"INSTANCE_SLOT", "from Vault"}});
  }

  // The values sit in two nested "data" objects, as in version 2 of Vault's key-value store: the
  // outer is the reply's envelope, the inner the secret.
  void hold(const Json& values) { vault.on("GET", config, Answer::json({{"data", {{"data", values}}}})); }

  // Starts the server anew, and tells whose value it has.
  Json slot_after_start() {
    server.restart();
    return anonymous.get("/api/build-info").json()["instance_slot"];
  }

  // The list covers the whole test, so requests of earlier starts are still in it.
  std::vector<std::string> asked() const {
    std::vector<std::string> targets;
    for (const auto& request : vault.requests()) targets.push_back(request.target);
    return targets;
  }

  Peer vault;
  const fs::path auth_file = server.dir / "vault-auth.json";
};

TEST_F(Vault, ItsValuesReplaceTheEnvironmentsBeforeAnythingIsRead) {
  // With this password the server could not connect, so a successful start proves that Vault's
  // value came in before the database was opened.
  env["DB_PASSWORD"] = "wrong";
  // DB_PORT is a number rather than text and must be passed over; taken as a port, 1 would keep
  // the server from its database.
  hold({{"INSTANCE_SLOT", "from Vault"}, {"DB_PASSWORD", cluster().password}, {"LOG_FORMAT", "json"}, {"DB_PORT", 1}});
  EXPECT_EQ(slot_after_start(), "from Vault");
  // LOG_FORMAT also came from Vault, so the log line must parse as JSON.
  EXPECT_TRUE(Json::accept(server.wait_for_log("usage reporting disabled")));

  ASSERT_THAT(asked(), ElementsAre(unwrap, login, config));
  const auto requests = vault.requests();
  EXPECT_EQ(requests[0].header("x-vault-token"), "wrapped");
  EXPECT_EQ(requests[0].body, "");
  EXPECT_EQ(requests[1].header("content-type"), "application/json");
  EXPECT_EQ(requests[1].body, credentials);
  EXPECT_EQ(requests[2].header("x-vault-token"), "client");
}

TEST_F(Vault, UnwrapsOnceAndKeepsTheCredentialsPrivate) {
  // The old content is longer than the new, so a write that did not truncate would leave a tail
  // behind. It also lacks the secret, so it cannot spare the server the unwrapping.
  write_file(auth_file, R"({"role_id": "a file that is longer than the new one, and lacks the secret"})");
  server.start();
  EXPECT_EQ(read_file(auth_file), credentials);
  EXPECT_EQ(fs::status(auth_file).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  EXPECT_EQ(slot_after_start(), "from Vault");
  // The first start made three requests and the second just two, since a wrapping token works once
  // and the credentials are read from the file.
  EXPECT_THAT(asked(), ElementsAre(unwrap, login, config, login, config));
}

TEST_F(Vault, KeepsTheCredentialsBesideTheStorageOrDoesWithout) {
  fs::create_directory(server.dir / "app");
  env["TESSARINE_STORAGE_PATH"] = server.dir / "app/strips/";
  server.start();
  // The file lands in the parent of the storage directory, even though the path ends in a slash.
  EXPECT_EQ(read_file(server.dir / "app/vault-auth.json"), credentials);

  // The credentials cannot be written here, but they still serve for this one start.
  env["VAULT_AUTH_FILE"] = server.dir / "missing/auth.json";
  EXPECT_EQ(slot_after_start(), "from Vault");
  EXPECT_FALSE(fs::exists(server.dir / "missing"));
}

TEST_F(Vault, AFailureIsSilentAndChangesNothing) {
  // The refusals carry a usable value, so a server that ignored the status would be caught by its
  // slot.
  const Json values{{"data", {{"data", {{"INSTANCE_SLOT", "from a refusal"}}}}}};
  for (const auto& [path, answer] : std::vector<std::pair<std::string, Answer>>{
           {unwrap, Answer::json({{"data", Json::parse(credentials)}}, 400)},
           {unwrap, Answer::json({{"data", {{"role_id", "role"}, {"secret_id", 7}}}})},
           {login, {.status = 502, .body = "<html>"}},
           {login, Answer::json({{"auth", nullptr}})},
           {login, Answer::garbage("\xff\xfe")},
           {config, Answer::json(values, 403)},
           {config, Answer::json(values, 404)},
           {config, Answer::json({{"data", {{"data", "text"}}}})},
       }) {
    SCOPED_TRACE(path + " " + answer.body);
    // Without the file the next start must unwrap again, so that the first step can be tested as
    // well.
    fs::remove(auth_file);
    answer_soundly();
    vault.on("*", path, answer);
    EXPECT_EQ(slot_after_start(), "from the environment");
    // The last request went to the broken step, so nothing after it was tried.
    EXPECT_EQ(asked().back(), path);
    const auto outcome = server.stop();
    EXPECT_THAT(outcome.out + outcome.err, Not(HasSubstr("Vault")));
  }
}

TEST_F(Vault, ThatNeverAnswersIsGivenUp) {
  vault.on("POST", login, Answer::never());
  EXPECT_EQ(slot_after_start(), "from the environment");
}

TEST_F(Vault, AValueThatTheEnvironmentCannotHoldStopsTheStartUnshown) {
  // The length is explicit because the text holds a zero byte, at which a plain literal would end:
  // 4 letters, the zero and 4 more make 9.
  hold({{"API_SECRET", std::string("hush\0hush", 9)}});
  const auto outcome = server.run();
  EXPECT_EQ(outcome.status, 101);
  EXPECT_THAT(outcome.err, AllOf(HasSubstr("API_SECRET"), Not(HasSubstr("hush"))));
}

// Both cases are checked by one empty list at the end, which covers the seed run and the start
// without an id.
TEST_F(Vault, IsLeftAloneByTheSeedModeAndWithoutAMachineId) {
  server.run({"--seed-api-key"});
  env.erase("VAULT_VM_ID");
  server.start();
  EXPECT_THAT(asked(), ElementsAre());
}

}  // namespace
}  // namespace velunda::test
