/*
 * Decides what an actor may do from rules held in memory and stored in the policy_rule table.
 * Opening creates the table, loads it and adds missing default permissions before the engine is
 * handed out. Permission checks read memory alone. A role change runs under the changing_ lock,
 * commits to the table first, then updates memory and drops the subject's cached role names.
 */
#include "domain/rbac/engine.hpp"

#include <iterator>

#include "platform/log/log.hpp"

namespace velunda::domain {
namespace {

using namespace std::chrono_literals;

constexpr pg::PoolOptions pool_options{.max_connections = 8, .min_connections = 0, .acquire_timeout = 30s};

// Type "p" is a permission rule (role, resource, action), type "g" a role rule (subject, role).
constexpr std::string_view create_table = R"(
    CREATE TABLE IF NOT EXISTS policy_rule (
        id SERIAL PRIMARY KEY, ptype TEXT NOT NULL,
        v0 TEXT NOT NULL, v1 TEXT NOT NULL, v2 TEXT NOT NULL, v3 TEXT NOT NULL, v4 TEXT NOT NULL, v5 TEXT NOT NULL,
        UNIQUE (ptype, v0, v1, v2, v3, v4, v5)))";

constexpr std::string_view insert_rule =
    "INSERT INTO policy_rule (ptype, v0, v1, v2, v3, v4, v5) VALUES ($1, $2, $3, $4, '', '', '')";

}  // namespace

Task<pg::Result<std::unique_ptr<PolicyEngine>>> PolicyEngine::open(pg::ConnectOptions owner) {
  auto pool = TRY(co_await pg::Pool::open(std::move(owner), pool_options));
  TRY(co_await pool.execute_script(create_table));

  std::unique_ptr<PolicyEngine> engine(new PolicyEngine(std::move(pool)));
  TRY(co_await engine->load_rules());
  TRY(co_await engine->setup_default_policies());
  co_return engine;
}

Task<pg::Result<>> PolicyEngine::load_rules() {
  using Row = std::tuple<std::string, std::string, std::string, std::string>;
  const auto rows = TRY(co_await pool_.fetch_all<Row>("SELECT ptype, v0, v1, v2 FROM policy_rule"));
  for (const auto& [type, first, second, third] : rows) {
    // The permissions are filled while the engine opens and are read by allows without a lock, so
    // a write at a later time would need one.
    if (type == "p") permissions_.insert({first, second, third});
    if (type == "g") roles_[first].insert(second);
  }
  co_return ok;
}

Task<pg::Result<>> PolicyEngine::setup_default_policies() {
  for (const auto& rule : default_rules()) {
    // Inserting a stored rule again would break the table's UNIQUE constraint and make opening
    // fail.
    if (permissions_.contains(rule)) continue;
    TRY(co_await pool_.execute(insert_rule, "p", rule.role, rule.resource, rule.action));
    permissions_.insert(rule);
  }
  co_return ok;
}

// One role that holds the permission is enough; an actor without roles is refused.
bool PolicyEngine::allows(Actor actor, RbacResource resource, RbacAction action) const {
  return std::ranges::any_of(rows_of(actor.subject()), [&](const std::string& role) {
    return permissions_.contains({role, std::string(to_word(resource)), std::string(to_word(action))});
  });
}

RoleNames PolicyEngine::roles_of(Actor actor) const {
  const auto subject = actor.subject();
  return role_cache_.get_or_load(subject, [&] {
    RoleNames names;
    // Only neighbouring repeats are dropped, so this relies on equal names standing side by side
    // in the rows.
    std::ranges::unique_copy(rows_of(subject), std::back_inserter(names));
    return names;
  });
}

std::vector<Uuid> PolicyEngine::accounts_with_role(Uuid workspace_id, RbacRole role) const {
  const auto suffix = fmt::format(":{}", workspace_id);
  const std::string word(to_word(role));

  std::vector<Uuid> accounts;
  const std::shared_lock lock(roles_mutex_);
  for (const auto& [subject, rows] : roles_) {
    const auto account = std::string_view(subject).substr(0, subject.find(':'));
    // A subject is the account, a colon and the workspace: "A:W" splits into "A" and ":W", and the
    // second part must equal the suffix. A subject without a colon leaves an empty rest and is
    // skipped.
    if (std::string_view(subject).substr(account.size()) != suffix || !rows.contains(word)) continue;
    if (const auto account_id = Uuid::parse(account)) accounts.push_back(*account_id);
  }
  return accounts;
}

// Makes this the actor's single role, replacing those held before. False means that it already
// was, and nothing is written.
Task<pg::Result<bool>> PolicyEngine::assign_role(Actor actor, RbacRole role) {
  const auto subject = actor.subject();
  const RoleRows wanted{std::string(to_word(role))};

  // Held until the coroutine ends, so that no other role change comes between reading the rows and
  // committing the new ones.
  const auto turn = co_await changing_.lock();
  if (rows_of(subject) == wanted) co_return false;

  auto tx = TRY(co_await pool_.begin());
  tx.defer("DELETE FROM policy_rule WHERE ptype = 'g' AND v0 = $1", subject);
  TRY(co_await tx.execute(insert_rule, "g", subject, role, ""));
  TRY(co_await commit_roles(tx, subject, wanted));
  co_return true;
}

Task<pg::Result<>> PolicyEngine::remove_role(Actor actor, RbacRole role) {
  const auto subject = actor.subject();

  const auto turn = co_await changing_.lock();
  auto remaining = rows_of(subject);
  // This is what memory will hold after the commit; if nothing remains, commit_roles removes the
  // subject altogether.
  remaining.erase(std::string(to_word(role)));

  auto tx = TRY(co_await pool_.begin());
  TRY(co_await tx.execute("DELETE FROM policy_rule WHERE ptype = 'g' AND v0 = $1 AND v1 = $2", subject, role));
  co_return co_await commit_roles(tx, subject, std::move(remaining));
}

// Gives a copy, so the caller can keep using it after the lock is released, even across a
// co_await.
PolicyEngine::RoleRows PolicyEngine::rows_of(const std::string& subject) const {
  const std::shared_lock lock(roles_mutex_);
  const auto found = roles_.find(subject);
  return found == roles_.end() ? RoleRows() : found->second;
}

// Memory is never read back from the table, so the commit's outcome is awaited however long it takes.
Task<pg::Result<>> PolicyEngine::commit_roles(pg::Transaction& tx, const std::string& subject, RoleRows rows) {
  TRY(co_await async::shielded(tx.commit()));
  {
    // The block frees this lock before the cache is called. The loader in roles_of takes it from
    // inside a cache call, so the two must not be nested the other way round here.
    const std::unique_lock lock(roles_mutex_);
    if (rows.empty())
      roles_.erase(subject);
    else
      roles_[subject] = std::move(rows);
  }
  // Comes after the new rows are in place; any earlier, a reader could load the old names into the
  // cache again.
  invalidate_cache_for_subject(subject);
  co_return ok;
}

void PolicyEngine::invalidate_cache_for_subject(const std::string& subject) {
  role_cache_.invalidate(subject);
  log::debug("Invalidated role cache for subject: {}", subject);
}

}  // namespace velunda::domain
