/*
 * Loads configuration values from Vault in a fixed chain of steps. try_bootstrap reads the address
 * and the machine's id from the environment, and fetch_values then obtains credentials, logs in
 * with them for a token and reads the configuration with that token. The credentials come from the
 * auth file or, failing that, from unwrapping a token, after which they are saved for the next
 * start. Errors travel up as results and end in try_bootstrap as a log line.
 */
#include "vault_bootstrap.hpp"

#include <fcntl.h>

#include "platform/async/runtime.hpp"
#include "platform/env.hpp"
#include "platform/file.hpp"
#include "platform/http/client.hpp"
#include "platform/http/status.hpp"
#include "platform/json/read.hpp"
#include "platform/json/value.hpp"
#include "platform/json/write.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace velunda::vault_bootstrap {
namespace {

namespace fs = std::filesystem;

// The limit applies to each request by itself. A start with saved credentials sends up to two
// requests, and one that has to unwrap sends up to three.
constexpr std::chrono::seconds request_timeout{10};

Task<Result<http::ClientResponse>> send(std::string_view step, http::ClientRequest request) {
  request.timeout = request_timeout;
  co_return co_await http::send(std::move(request)) | or_fail(fmt::format("{} request failed", step));
}

// The JSON of a successful answer. An answer that is no JSON fails as such, whatever its status.
Result<json::Value> accepted_json(std::string_view step, const http::ClientResponse& response) {
  auto body = TRY_SYNC(json::parse(response.body) | or_fail(fmt::format("{} parse failed", step)));
  if (response.ok()) return body;
  // Vault reports its messages under "errors". A body without that key goes into the message
  // whole.
  const auto detail = json::to_string(body.contains("errors") ? body["errors"] : body);
  return fail(fmt::format("{} failed ({}): {}", step, http::status_line(response.status), detail));
}

// The error joins the prefix and the name, as in "unwrap response missing role_id".
Result<std::string> nested_string(const json::Value& body, std::string_view outer, std::string_view name,
                                  std::string_view if_missing) {
  const auto value = json::string_at(json::member(body, outer), name);
  if (!value) return fail(fmt::format("{} {}", if_missing, name));
  return std::string(*value);
}

Task<Result<AppRoleAuth>> unwrap(const std::string& address, const std::string& token) {
  const auto response = TRY(co_await send(
      "unwrap", {.method = "POST", .url = address + "/v1/sys/wrapping/unwrap", .headers = {{"X-Vault-Token", token}}}));
  // The status is checked before the body is parsed, so a refusal that is not JSON still shows its
  // status and text. Through accepted_json alone it would show up as a parse failure.
  if (!response.ok())
    co_return fail(
        fmt::format("unwrap failed ({}): {}", http::status_line(response.status), text::to_utf8_lossy(response.body)));

  const auto body = TRY(accepted_json("unwrap", response));
  auto role_id = TRY(nested_string(body, "data", "role_id", "unwrap response missing"));
  auto secret_id = TRY(nested_string(body, "data", "secret_id", "unwrap response missing"));
  co_return AppRoleAuth{std::move(role_id), std::move(secret_id)};
}

Task<Result<AppRoleAuth>> get_approle_auth(const std::string& address) {
  const auto path = auth_file_path();
  // The file comes first because it works on each start, whereas the wrapping token is spent after
  // one use. A file that cannot be read or parsed counts as absent and leads on to the token.
  if (auto persisted = co_await async::blocking([&] { return read_auth_file(path); })) {
    log::info("Vault bootstrap: using persisted AppRole credentials");
    co_return *std::move(persisted);
  }

  const auto token = env::get("VAULT_WRAP_TOKEN");
  if (!token) co_return fail("no VAULT_WRAP_TOKEN and no persisted auth file");
  log::info("Vault bootstrap: unwrapping bootstrap token");
  auto auth = TRY(co_await unwrap(address, *token));

  // A failed write is only a warning, since this start already holds the credentials. The next
  // start will then find no saved copy of them and depend on a new wrapping token.
  if (const auto written = co_await async::blocking([&] { return write_auth_file(path, auth); }); !written)
    log::warn("Failed to persist Vault auth: {}", written.error());
  co_return auth;
}

Task<Result<std::string>> approle_login(const std::string& address, const AppRoleAuth& auth) {
  const auto response = TRY(co_await send("AppRole login", {.method = "POST",
                                                            .url = address + "/v1/auth/approle/login",
                                                            .headers = {{"Content-Type", "application/json"}},
                                                            .body = json::to_string(auth)}));
  const auto body = TRY(accepted_json("AppRole login", response));
  co_return nested_string(body, "auth", "client_token", "AppRole login: missing");
}

Task<Result<Values>> read_vm_config(const std::string& address, const std::string& token, const std::string& vm_id) {
  const auto response =
      TRY(co_await send("config read", {.method = "GET",
                                        .url = fmt::format("{}/v1/secret/data/fleet/vms/{}/config", address, vm_id),
                                        .headers = {{"X-Vault-Token", token}}}));
  Values values;
  // This check has to precede accepted_json, which would turn the 404 into an error. The empty map
  // still counts as a successful bootstrap, with 0 values.
  if (response.status == 404) {
    log::warn("No Vault config found for VM {}, continuing with env vars only", vm_id);
    co_return values;
  }

  const auto body = TRY(accepted_json("config read", response));
  // The secrets engine wraps the values twice, in the "data" of the answer and the "data" of the
  // secret. From {"data":{"data":{"A":"x","B":1}}} only A is kept, because values that are not
  // strings are skipped.
  if (const auto& data = json::member(json::member(body, "data"), "data"); data.is_object())
    for (const auto& [name, value] : data.items())
      if (value.is_string()) values.emplace(name, value.get<std::string>());
  co_return values;
}

Task<Result<Values>> fetch_values(const std::string& address, const std::string& vm_id) {
  const auto auth = TRY(co_await get_approle_auth(address) | or_fail("Vault bootstrap failed"));
  const auto token = TRY(co_await approle_login(address, auth) | or_fail("Vault AppRole login failed"));
  co_return co_await read_vm_config(address, token, vm_id) | or_fail("Vault config read failed");
}

}  // namespace

// Without an explicit path, the file lies beside the storage directory and not in it. A trailing
// slash is dropped first, so "/srv/data" and "/srv/data/" both give "/srv/vault-auth.json". The
// default "." has an empty parent, which puts the file in the working directory.
fs::path auth_file_path() {
  if (const auto path = env::get("VAULT_AUTH_FILE")) return *path;
  fs::path base = env::get_or("TESSARINE_STORAGE_PATH", ".");
  if (!base.has_filename()) base = base.parent_path();
  return base.parent_path() / "vault-auth.json";
}

std::optional<AppRoleAuth> read_auth_file(const fs::path& path) {
  const auto content = file::read(path);
  if (!content) return std::nullopt;
  auto auth = json::read<AppRoleAuth>(*content);
  return auth ? std::optional(*std::move(auth)) : std::nullopt;
}

Result<> write_auth_file(const fs::path& path, const AppRoleAuth& auth) {
  constexpr mode_t owner_only = 0600;
  const auto write_failed = "write " + path.string();
  // The mode given to open applies only when the file is created, and an existing file keeps its
  // own. So the file is opened without O_TRUNC, its mode is narrowed, and only then is it emptied
  // and filled with the new secret.
  auto output = TRY_SYNC(file::File::open(path, O_WRONLY | O_CREAT, owner_only) | or_fail(write_failed));
  TRY_SYNC(output.set_mode(owner_only) | or_fail("chmod " + path.string()));
  TRY_SYNC(output.truncate(0) | or_fail(write_failed));
  TRY_SYNC(output.write(json::to_string(auth)) | or_fail(write_failed));
  // The data is flushed before success is reported, so an error at this late point still reaches
  // the caller.
  return output.sync_data() | or_fail(write_failed);
}

Task<std::optional<Values>> try_bootstrap() {
  const auto address = env::get("VAULT_ADDR");
  const auto vm_id = env::get("VAULT_VM_ID");
  // Both variables are needed. If either is absent, this returns without a log line.
  if (!address || !vm_id) co_return std::nullopt;

  log::info("Vault bootstrap: connecting to {} for VM {}", *address, *vm_id);
  auto values = co_await fetch_values(*address, *vm_id);
  if (!values) {
    log::error("{}", values.error());
    co_return std::nullopt;
  }
  log::info("Vault bootstrap: loaded {} config values", values->size());
  co_return *std::move(values);
}

}  // namespace velunda::vault_bootstrap
