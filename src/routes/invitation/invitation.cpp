/*
 * Shows an invitation to whoever holds its token and lets that person join the workspace, with an
 * existing account or a new one. Both ways of accepting open the invitation, establish the
 * account, join inside async::shielded, and then let welcome start a session and set the cookie.
 * Errors travel as a Refusal, which becomes either a bare HTTP status or a 200 with a message for
 * the person. The invitation is checked twice: obstacle reads it early for a clear reason, and
 * accept_invitation settles it at the time of the write.
 */
#include "routes/invitation/invitation.hpp"

#include <algorithm>

#include "domain/rate_limit.hpp"
#include "platform/crypto/password.hpp"
#include "platform/text/text.hpp"
#include "routes/prelude.hpp"
#include "services/login_service.hpp"
#include "services/user_service/user_service.hpp"
#include "utils/cookies.hpp"

namespace velunda::routes::invitation {
namespace {

namespace login = services::login;
using services::Acceptance;
using services::InvitationInfo;
using services::UserService;

// Given both by the early check in obstacle and by join, so the person reads the same text
// whichever of them notices.
constexpr std::string_view already_used = "This invitation has already been used";
constexpr std::size_t shortest_password = 8;  // in bytes

// Why an acceptance ends early: a reason to show the person, or a bare status.
struct Refusal {
  // Implicit on purpose: a failed step that yields a plain Status, such as or_status(500), can
  // then leave through TRY in a function that returns Accepted.
  Refusal(Status bare) : status(bare) {}
  explicit Refusal(std::string_view shown) : reason(shown) {}

  // Read by into_response when the reason is empty. A refusal that has a reason leaves it at 200.
  Status status{200};
  std::string reason;
};

// The reason decides the form. refuse("Name is required") is sent as a 200 whose body has success
// false and that message, while Refusal(Status(429)) is sent as a bare 429.
http::Response into_response(const Refusal& refusal) {
  if (refusal.reason.empty()) return http::into_response(refusal.status);
  return http::into_response(Json{AcceptResponse{.message = refusal.reason}});
}

template <class T = void>
using Accepted = Result<T, Refusal>;

std::unexpected<Refusal> refuse(std::string_view reason) { return std::unexpected(Refusal(reason)); }

// What keeps the invitation from being accepted, if anything does.
std::optional<std::string> obstacle(const InvitationInfo& invitation) {
  // An invitation without an expiry date counts as expired. This test comes first, so one that is
  // both used and past its date is reported as expired.
  if (!invitation.expires_at || *invitation.expires_at < Timestamp::now()) return "This invitation has expired";
  if (invitation.status != services::MembershipStatus::Invited) return std::string(already_used);
  return std::nullopt;
}

Task<Accepted<InvitationInfo>> open_invitation(AppState& state, std::string_view token) {
  // A failed query ends in 500 and a token that finds nothing in 404, both as bare statuses. An
  // invitation that exists but can't be accepted gets a reason to show instead.
  auto invitation =
      TRY(co_await UserService::get_invitation_by_token(state.admin_db, token) | or_status(500) | if_absent(404));
  if (const auto reason = obstacle(invitation)) co_return refuse(*reason);
  co_return invitation;
}

// Takes an executor so that it can run on the pool for an existing account, or inside the
// transaction that creates a new one.
Task<Accepted<>> join(pg::Executor& db, const Acceptance& acceptance) {
  const bool joined =
      TRY(co_await UserService::accept_invitation(db, acceptance) | or_status(500, "Failed to accept invitation"));
  // open_invitation looked without a lock, so another request may have used the invitation since.
  // The result of the write is what counts.
  if (!joined) co_return refuse(already_used);
  co_return ok;
}

// The person has joined by now, so these two only log a failure.

Task<> assign_role(AppState& state, Uuid membership_id) {
  const auto assigned = co_await UserService::assign_member_role(state.admin_db, membership_id);
  if (!assigned) log::error("Failed to assign RBAC role on invitation accept: {}", assigned.error());
}

Task<> save_referral_code(AppState& state, std::string_view sent, Uuid membership_id) {
  const auto code = text::trim(sent);
  // Blank codes are skipped. This serves the login path; a registration passes its code along
  // inside the Acceptance.
  if (code.empty()) co_return;
  const auto saved = co_await UserService::save_referral_code(state.admin_db, membership_id, code);
  if (!saved) log::error("Failed to save referral code: {}", saved.error());
}

// The invited workspace becomes the session's current one.
Task<StatusResult<>> create_session_and_set_cookie(AppState& state, http::Cookies& cookies, Uuid account_id,
                                                   Uuid invited_workspace) {
  auto tx = TRY(co_await state.admin_db.begin() | or_status(500));
  auto memberships = TRY(co_await login::active_memberships(tx, account_id) | or_status(500));
  // Swaps the invited workspace to the front of the list that open_session receives. With
  // memberships A, B, C and an invitation to C, the order becomes C, B, A. If it isn't among them,
  // the list stays as it was.
  const auto invited = std::ranges::find(memberships, invited_workspace, &login::ActiveMembership::workspace_id);
  if (invited != memberships.end()) std::iter_swap(memberships.begin(), invited);
  // A membership without a role goes on with an empty one, so open_session gets a value for each.
  for (auto& membership : memberships) membership.role = membership.role.value_or("");

  auto session = TRY(co_await login::open_session(tx.committing(), account_id, memberships) | or_status(500));
  // Set after the session has been stored, so a failure above leaves the browser without a cookie
  // for a session that doesn't exist.
  set_session_cookie(cookies, std::move(session.session_token));
  co_return ok;
}

Task<Accepted<Json<AcceptResponse>>> welcome(AppState& state, http::Cookies& cookies, Uuid account_id,
                                             Uuid workspace_id, std::string message) {
  // The membership is already committed at this point. A failure here is answered with a bare
  // status, but the person stays a member.
  TRY(co_await create_session_and_set_cookie(state, cookies, account_id, workspace_id));
  co_return Json{AcceptResponse{true, std::move(message), workspace_id.to_string(), account_id.to_string()}};
}

// What create_account and add_password need, in the form to be stored: a trimmed name, a canonical
// address, and the hash in place of the password.
struct NewAccount {
  std::string name;
  std::string email;
  std::string password_hash;
};

// Reports the first problem found, in the order of the checks. It needs no database, so
// accept_with_register calls it before looking up the token.
Accepted<> validate(const AcceptWithRegisterRequest& request) {
  if (text::trim(request.name).empty()) return refuse("Name is required");
  if (!request.email.contains('@')) return refuse("Valid email is required");
  if (request.password.size() < shortest_password) return refuse("Password must be at least 8 characters");
  return ok;
}

Task<Accepted<NewAccount>> prepare_account(AppState& state, const AcceptWithRegisterRequest& request) {
  // Brought to canonical form before the lookup, so that the address that is compared is also the
  // one that is stored.
  auto email = login::canonical_email(text::trim(request.email));
  const bool taken = TRY(co_await login::is_email_taken(state.admin_db, email) | or_status(500));
  if (taken) co_return refuse("An account with this email already exists. Please use 'I have an account' to login.");

  // bcrypt is slow by design, so the hash is made here, before join_as_new_account opens its
  // transaction, and no transaction stays open meanwhile. It also comes after the check for a
  // taken address, which spares the work for a refused request.
  auto hash = TRY(co_await crypto::bcrypt_hash(request.password) | or_status(500));
  co_return NewAccount{std::string(text::trim(request.name)), std::move(email), std::move(hash)};
}

// These two run shielded: a time-out must not leave a member without a role.

Task<Accepted<>> join_with_account(AppState& state, Acceptance acceptance, std::string_view referral_code) {
  // Comes first because the two steps after it need the membership to be accepted. A refusal here
  // ends the function before either of them runs.
  TRY(co_await join(state.admin_db, acceptance));
  co_await save_referral_code(state, referral_code, acceptance.membership_id);
  co_await assign_role(state, acceptance.membership_id);
  co_return ok;
}

Task<Accepted<>> join_as_new_account(AppState& state, Acceptance acceptance, const NewAccount& account) {
  // The account, its password and the membership stand or fall together. If join finds the
  // invitation used, the function returns without a commit and no account is left behind.
  auto tx = TRY(co_await state.admin_db.begin() | or_status(500));
  TRY(co_await login::create_account(tx, acceptance.account_id, account.name, account.email) |
      or_status(500, "Failed to create account"));
  TRY(co_await login::add_password(tx, acceptance.account_id, account.email, account.password_hash) |
      or_status(500, "Failed to create login method"));
  TRY(co_await join(tx, acceptance));
  TRY(co_await tx.commit() | or_status(500));
  // Has to wait for the commit: it works on the pool, outside the transaction, where uncommitted
  // changes can't be seen.
  co_await assign_role(state, acceptance.membership_id);
  co_return ok;
}

Task<StatusResult<Json<InvitationResponse>>> get_invitation(AppState& state, Path<std::string> token) {
  const auto invitation = TRY(co_await UserService::get_invitation_by_token(state.admin_db, *token) |
                              or_status(500, "Database error getting invitation"));
  // An unknown token is answered with a regular response that has is_valid false and a message,
  // not with an error status.
  if (!invitation) co_return Json{InvitationResponse{.error_message = "Invitation not found"}};

  const auto reason = obstacle(*invitation);
  // The details are filled in even when the invitation can't be accepted, with the obstacle as the
  // error message. A missing expiry date is sent as the present moment, which fits obstacle
  // treating it as expired.
  co_return Json{InvitationResponse{.is_valid = !reason,
                                    .workspace_name = invitation->workspace_name,
                                    .workspace_id = invitation->workspace_id.to_string(),
                                    .role = invitation->role,
                                    .invited_by = invitation->invited_by_name,
                                    .expires_at = invitation->expires_at.value_or(Timestamp::now()).to_rfc3339(),
                                    .error_message = reason}};
}

Task<Accepted<Json<AcceptResponse>>> accept_with_login(AppState& state, http::Cookies& cookies, Path<std::string> token,
                                                       Json<AcceptWithLoginRequest> body) {
  const auto invitation = TRY(co_await open_invitation(state, *token));
  // Counted by canonical address, so different spellings of one address share a limit. It comes
  // before the password check, so an attempt over the limit gets 429 without its password being
  // looked at.
  if (!state.rate_limiter->check_and_record(login::canonical_email(body->email))) co_return bare_status(429);
  const auto account_id =
      TRY(co_await login::check_password(state.admin_db, body->email, std::move(body->password)) | or_status(500));
  // An empty result covers a wrong address and a wrong password alike, and the message doesn't say
  // which it was.
  if (!account_id) co_return refuse("Invalid email or password");

  const auto referral_code = body->referral_code.value_or("");
  // The account is known to belong to the person by now, so this is the first step that changes
  // the membership.
  TRY(co_await async::shielded(
      join_with_account(state, {invitation.membership_id, *token, *account_id}, referral_code)));
  co_return co_await welcome(state, cookies, *account_id, invitation.workspace_id,
                             "Welcome! You have joined the workspace.");
}

Task<Accepted<Json<AcceptResponse>>> accept_with_register(AppState& state, http::Cookies& cookies,
                                                          Path<std::string> token,
                                                          Json<AcceptWithRegisterRequest> body) {
  TRY(validate(*body));
  const auto invitation = TRY(co_await open_invitation(state, *token));
  const auto account = TRY(co_await prepare_account(state, *body));

  // Chosen here and not by the database, because the Acceptance, the new account and the session
  // all need the same id.
  const auto account_id = Uuid::random();
  TRY(co_await async::shielded(
      join_as_new_account(state, {invitation.membership_id, *token, account_id, body->referral_code}, account)));
  co_return co_await welcome(state, cookies, account_id, invitation.workspace_id,
                             "Account created! Welcome to the workspace.");
}

}  // namespace

http::Router router() {
  return http::Router()
      .get("/:token", get_invitation)
      .post("/:token/accept-login", accept_with_login)
      .post("/:token/accept-register", accept_with_register);
}

}  // namespace velunda::routes::invitation
