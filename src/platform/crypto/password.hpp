#pragma once

#include <string>

#include "platform/async/task.hpp"
#include "platform/result.hpp"

// bcrypt, computed off the loops. Only the first 72 bytes of a password count; a U+0000 counts like any other.
namespace velunda::crypto {

// "$2b$12$", a fresh salt and the hash.
Task<Result<std::string>> bcrypt_hash(std::string password);

// Fails unless `hash` is a well-formed hash of the variant 2a, 2b, 2x or 2y.
Task<Result<bool>> bcrypt_verify(std::string password, std::string hash);

}  // namespace velunda::crypto
