#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "platform/async/task.hpp"

// Client secrets at rest: "enc:v1:" and the Base64 of their AES-256-GCM encryption. The key is OIDC_SECRET_KEY
// (64 hexadecimal digits) or else the file ".oidc_secret_key" under `storage`, which holds the same form.
// These wait for files, so hold no database connection meanwhile.
namespace velunda::services::client_secret {

// The empty text stays as it is. A key file that is needed and missing is made, and is durable on return.
Task<Result<std::string>> seal(std::filesystem::path storage, std::string_view secret);

// A value that is not in the encrypted form is the secret itself.
Task<Result<std::string>> unseal(std::filesystem::path storage, std::string_view stored);

}  // namespace velunda::services::client_secret
