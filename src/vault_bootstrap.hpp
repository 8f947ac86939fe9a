#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "platform/async/task.hpp"
#include "platform/record.hpp"

// Fetches this machine's configuration values from Vault at start-up.
namespace velunda::vault_bootstrap {

struct AppRoleAuth {
  std::string role_id;
  std::string secret_id;
};
VELUNDA_RECORD(AppRoleAuth, SnakeCase, role_id, secret_id);

using Values = std::map<std::string, std::string>;

// Nothing when Vault is not configured or any step fails: the server then starts with the environment it has.
Task<std::optional<Values>> try_bootstrap();

// The file that keeps the credentials, since a wrapping token can be unwrapped only once.
std::filesystem::path auth_file_path();
std::optional<AppRoleAuth> read_auth_file(const std::filesystem::path& path);
// The file is never readable by other users, not even for a moment.
Result<> write_auth_file(const std::filesystem::path& path, const AppRoleAuth& auth);

}  // namespace velunda::vault_bootstrap
