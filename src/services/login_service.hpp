#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/session.hpp"

// The steps that every way of logging in shares. They look across workspaces, so all take the owner pool.
namespace velunda::services::login {

// The form in which an address is stored, looked up and throttled.
std::string canonical_email(std::string_view email);

// The account that the address, in any letter case, and the password belong to. Nothing, without saying why, for an
// unknown address, an account without a password, or a wrong one. Fails on a stored hash that is malformed.
// It holds no connection while it hashes, and it does not throttle.
Task<Result<std::optional<Uuid>>> check_password(pg::Pool& admin_db, std::string_view email, std::string password);

// Whether a login method of any kind has this canonical address.
Task<pg::Result<bool>> is_email_taken(pg::Executor& admin_db, std::string_view email);

// A new account has no way to log in until it is given one.
Task<pg::Result<>> create_account(pg::Executor& admin_db, Uuid id, std::string_view name, std::string_view email);
Task<pg::Result<>> add_password(pg::Executor& admin_db, Uuid account_id, std::string_view email, std::string_view hash);

struct ActiveMembership {
  Uuid workspace_id;
  std::string workspace_name;
  std::optional<std::string> role;
};
VELUNDA_RECORD(ActiveMembership, SnakeCase, workspace_id, workspace_name, role);

// In the order of joining, so that an account's current workspace is the same at every login.
// Give this and `open_session` one transaction: a suspension or removal then waits for the session, and ends it.
Task<pg::Result<std::vector<ActiveMembership>>> active_memberships(pg::Executor& admin_db, Uuid account_id,
                                                                   std::optional<Uuid> only_workspace = std::nullopt);

// A new session that reaches these workspaces, the first being its current one. The caller sets the cookie.
Task<pg::Result<domain::Session>> open_session(pg::Executor& admin_db, Uuid account_id,
                                               std::span<const ActiveMembership> memberships);

}  // namespace velunda::services::login
