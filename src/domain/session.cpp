/*
 * Keeps logins as rows of `session`, with a cache in the process in front of lookups by token. A
 * lookup that finds a row fills the cache; a removal deletes the row first and drops the cached
 * copy second. Deleting by workspace leaves the cache to the caller, since its transaction is
 * still open.
 */
#include "domain/session.hpp"

#include "platform/cache/cache.hpp"
#include "platform/crypto/random.hpp"
#include "platform/pg/pg.hpp"

namespace velunda::domain {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t token_length = 32;
constexpr std::chrono::days lifetime{30};

Cache<std::string, Session>& cache() {
  static Cache<std::string, Session> instance({.capacity = 10'000, .time_to_live = 60s});
  return instance;
}

struct SessionRow {
  std::string session_token;
  Uuid account_id;
  pg::Jsonb<std::vector<WorkspaceAccess>> accessible_workspaces;
  pg::Jsonb<std::vector<Uuid>> logged_in_workspaces;

  // Moves the texts and lists out, so a row can be taken once.
  Session take() {
    return {std::move(session_token), account_id, std::move(accessible_workspaces.value),
            std::move(logged_in_workspaces.value)};
  }
};
VELUNDA_RECORD(SessionRow, SnakeCase, session_token, account_id, accessible_workspaces, logged_in_workspaces);

Task<pg::Result<>> delete_and_forget(pg::Pool& pool, const std::string& token) {
  // The row goes first: were the cache cleared before it, a lookup in between could read the row
  // and cache it again. If the delete fails, `TRY` returns early and the cached copy stays, as the
  // row does.
  TRY(co_await pool.execute("DELETE FROM session WHERE session_token = $1", token));
  session_cache::invalidate(token);
  co_return ok;
}

}  // namespace

Task<pg::Result<Session>> Session::create(pg::Executor& db, Uuid account_id, std::vector<WorkspaceAccess> accessible,
                                          std::vector<Uuid> logged_in) {
  auto row = TRY(co_await db.fetch_one<SessionRow>(
      R"(INSERT INTO session (session_token, account_id, accessible_workspaces, logged_in_workspaces, expires_at)
         VALUES ($1, $2, $3, $4, $5)
         RETURNING session_token, account_id, accessible_workspaces, logged_in_workspaces)",
      crypto::random_alphanumeric(token_length), account_id, pg::Jsonb{std::move(accessible)},
      pg::Jsonb{std::move(logged_in)}, Timestamp::now() + lifetime));
  co_return row.take();
}

Task<pg::Result<std::optional<Session>>> Session::find_by_token(pg::Pool& pool, std::string_view token) {
  if (auto cached = cache().get(token)) co_return cached;

  // Drawn before the query, so that a session invalidated while the query runs is not put back by
  // the insert below.
  const auto ticket = cache().ticket();
  auto row = TRY(co_await pool.fetch_optional<SessionRow>(
      R"(SELECT session_token, account_id, accessible_workspaces, logged_in_workspaces
         FROM session
         WHERE session_token = $1 AND expires_at > NOW())",
      token));
  // A miss is not cached, so an unknown or expired token asks the database each time.
  if (!row) co_return std::nullopt;

  auto session = row->take();
  cache().insert(std::string(token), session, ticket);
  co_return session;
}

Task<pg::Result<>> Session::remove(pg::Pool& pool) const {
  // Shielded so that a caller who gives up midway does not leave the row deleted and the session
  // still cached.
  return async::shielded(delete_and_forget(pool, session_token));
}

Task<pg::Result<std::vector<std::string>>> Session::delete_in_workspace(pg::Transaction& tx, Uuid account_id,
                                                                        Uuid workspace_id) {
  // `@>` asks for containment, so [{"ws_id": W, "role": "admin"}] matches [{"ws_id": W}] whatever
  // the role. Naming the workspace in either list is enough.
  return tx.fetch_all<std::string>(
      R"(DELETE FROM session
         WHERE account_id = $1
           AND (accessible_workspaces @> jsonb_build_array(jsonb_build_object('ws_id', $2))
                OR logged_in_workspaces @> jsonb_build_array($2))
         RETURNING session_token)",
      account_id, workspace_id);
}

void session_cache::invalidate(const std::string& token) { cache().invalidate(token); }

}  // namespace velunda::domain
