/*
 * Decides whether an actor may act on a plan or fill, and builds the filter that limits listings
 * to what the actor may read. Each check maps its action to a Right and goes through can_access,
 * which asks a cache first and resolve_access on a miss. Listings bypass that cache and get a
 * ReadFilter, whose values are bound when the statement is built. The cache is shared by the whole
 * process, so a change to roles, groups, grants or policies must be followed by an invalidation.
 */
#include "services/permission_service/permission_service.hpp"

#include "domain/pagination.hpp"
#include "domain/workspace_policy.hpp"
#include "platform/log/log.hpp"
#include "platform/pg/pg.hpp"
#include "services/permission_service/access_cache.hpp"
#include "services/rbac_service.hpp"
#include "services/workspace_policy_service.hpp"

namespace velunda::services {
namespace {

using domain::Actor;
using domain::WorkspacePolicy;

// What gives the right to one action on one kind of strip.
struct Right {
  domain::GrantTable grants;
  std::string_view flag;                    // the column of a grant
  bool WorkspacePolicy::* operator_switch;  // gives it on every strip of the kind; may be null
};

// The delete-own switches have no part here: they cover creators only, and a creator may do everything anyway.
constexpr Right right_to(PlanAction action) {
  switch (action) {
    case PlanAction::Read: return {domain::plan_grants, "can_read", &WorkspacePolicy::operator_can_read_all_plans};
    case PlanAction::Write: return {domain::plan_grants, "can_write", &WorkspacePolicy::operator_can_write_all_plans};
    // Null because no policy switch covers this action, so being an operator does not give it.
    case PlanAction::Delete: return {domain::plan_grants, "can_delete", nullptr};
    case PlanAction::Share: return {domain::plan_grants, "can_share", nullptr};
  }
  std::unreachable();
}

constexpr Right right_to(FillAction action) {
  switch (action) {
    case FillAction::Read: return {domain::fill_grants, "can_read", &WorkspacePolicy::operator_can_read_all_fills};
    case FillAction::Write: return {domain::fill_grants, "can_write", &WorkspacePolicy::operator_can_write_all_fills};
    case FillAction::Delete: return {domain::fill_grants, "can_delete", nullptr};
  }
  std::unreachable();
}

AccessCache& access_cache() {
  static AccessCache instance;
  return instance;
}

// The groups of account $1 in workspace $2.
constexpr std::string_view groups_of_actor =
    R"(SELECT m.group_id FROM group_members m JOIN permission_groups pg ON pg.id = m.group_id
       WHERE m.account_id = $1 AND pg.workspace_id = $2)";

Task<pg::Result<bool>> is_creator_or_grantee(pg::Executor& db, Actor actor, std::string_view strip_id, Right right) {
  // groups_of_actor is pasted into this statement, so $1 and $2 must stay the account and the
  // workspace. A grant stops counting at the moment expires_at is reached, not after it.
  const auto sql = fmt::format(
      R"(SELECT s.created_by = $1 OR EXISTS (
             SELECT 1 FROM {} g
             WHERE g.{} = s.id AND g.{} AND (g.expires_at IS NULL OR g.expires_at > $5)
               AND (g.subject_type = 'user' AND g.subject_id = $1 OR g.subject_type = 'group' AND g.subject_id IN ({})))
         FROM strips s WHERE s.workspace_id = $2 AND s.id = $3 AND s.kind = $4)",
      right.grants.name, right.grants.key_column, right.flag, groups_of_actor);
  const auto answer = TRY(co_await db.fetch_optional<bool>(sql, actor.account_id, actor.workspace_id, strip_id,
                                                           right.grants.kind, Timestamp::now()));
  // No row means that the workspace has no strip of this id and kind, and the answer is no.
  co_return answer.value_or(false);
}

Task<pg::Result<bool>> operator_policy_allows(pg::Executor& db, Actor actor, Right right) {
  // Without the null test the last line would apply a null member pointer, which is undefined
  // behaviour.
  if (!right.operator_switch || !RbacService::is_operator(actor.account_id, actor.workspace_id)) co_return false;
  const auto policy = TRY(co_await WorkspacePolicyService::find_policy(db, actor.workspace_id));
  // A workspace without a stored policy gets the defaults of WorkspacePolicy.
  co_return policy.value_or(WorkspacePolicy{}).*right.operator_switch;
}

Task<pg::Result<bool>> resolve_access(pg::Executor& db, Actor actor, std::string_view strip_id, Right right) {
  // Admins pass before the strip is looked at, so for them even an unknown id is allowed. The
  // policy comes last and is read only if nothing else has given the right.
  if (RbacService::is_admin(actor.account_id, actor.workspace_id)) co_return true;
  const bool entitled = TRY(co_await is_creator_or_grantee(db, actor, strip_id, right));
  if (entitled) co_return true;
  co_return co_await operator_policy_allows(db, actor, right);
}

Task<pg::Result<bool>> can_access(pg::Executor& db, Actor actor, std::string_view strip_id, Right right) {
  // With kind and flag in the question, reading and writing one plan, or one id asked about as a
  // plan and as a fill, have separate entries.
  const AccessCache::Question question{actor, right.grants.kind, right.flag, strip_id};
  if (const auto cached = access_cache().get(question)) co_return *cached;

  const auto ticket = access_cache().ticket();
  // A failed decision leaves here and is not cached, so the next call tries again.
  const bool allowed = TRY(co_await resolve_access(db, actor, strip_id, right));
  access_cache().insert(question, allowed, ticket);
  co_return allowed;
}

Task<AppResult<>> require_right(pg::Executor& db, Actor actor, std::string_view strip_id, Right right) {
  // A failed query becomes an internal error, so that it is not mistaken for a refusal.
  const bool allowed = TRY(co_await can_access(db, actor, strip_id, right) | or_internal("Permission check failed"));
  if (!allowed) co_return forbidden("Permission denied");
  co_return ok;
}

Task<pg::Result<ReadFilter>> read_access_filter(pg::Executor& db, Actor actor, Right read) {
  if (RbacService::is_admin(actor.account_id, actor.workspace_id)) co_return ReadFilter();
  const bool reads_all = TRY(co_await operator_policy_allows(db, actor, read));
  if (reads_all) co_return ReadFilter();
  // The group ids are read now, so the filter keeps the memberships of this moment even if the
  // listing runs later.
  auto group_ids = TRY(co_await db.fetch_all<Uuid>(groups_of_actor, actor.account_id, actor.workspace_id));
  co_return ReadFilter(read.grants, actor.account_id, std::move(group_ids));
}

}  // namespace

std::string ReadFilter::Restriction::bind(std::string_view alias, std::size_t first_index, pg::Params& params) const {
  // These two become parameters first_index and first_index + 1, so params must hold first_index -
  // 1 values on entry.
  params.add(account_id);
  params.add(group_ids);
  return domain::QueryBuilder::build_permission_filter(alias, grants.key_column, grants.name, first_index).condition;
}

void ReadFilter::apply(std::string_view alias, domain::PaginatedQueryBuilder& query, pg::Params& params) const {
  if (!restriction_) return;
  query.add_raw_condition(restriction_->bind(alias, query.param_index, params));
  // With one value bound before, the filter takes $2 and $3 and param_index goes from 2 to 4, so
  // that later parameters do not reuse those numbers.
  query.param_index += 2;
}

std::string ReadFilter::and_condition(std::string_view alias, pg::Params& params) const {
  // With three values in params the condition uses $4 and $5, and whatever the caller adds later
  // starts at $6.
  return restriction_ ? " AND " + restriction_->bind(alias, params.size() + 1, params) : "";
}

Task<AppResult<>> PermissionService::require(pg::Executor& db, Actor actor, std::string_view plan_id,
                                             PlanAction action) {
  return require_right(db, actor, plan_id, right_to(action));
}

Task<AppResult<>> PermissionService::require(pg::Executor& db, Actor actor, std::string_view fill_id,
                                             FillAction action) {
  return require_right(db, actor, fill_id, right_to(action));
}

Task<pg::Result<bool>> PermissionService::can_access_plan(pg::Executor& db, Actor actor, std::string_view plan_id,
                                                          PlanAction action) {
  return can_access(db, actor, plan_id, right_to(action));
}

Task<pg::Result<bool>> PermissionService::can_access_fill(pg::Executor& db, Actor actor, std::string_view fill_id,
                                                          FillAction action) {
  return can_access(db, actor, fill_id, right_to(action));
}

Task<pg::Result<ReadFilter>> PermissionService::plan_read_access_filter(pg::Executor& db, Actor actor) {
  return read_access_filter(db, actor, right_to(PlanAction::Read));
}

Task<pg::Result<ReadFilter>> PermissionService::fill_read_access_filter(pg::Executor& db, Actor actor) {
  return read_access_filter(db, actor, right_to(FillAction::Read));
}

void PermissionService::invalidate_access_for_user(Uuid account_id) {
  // The tag holds the account alone, so its answers in other workspaces go as well.
  access_cache().invalidate_account(account_id);
  log::debug("Invalidated access cache for user: {}", account_id);
}

void PermissionService::invalidate_access_for_resource(std::string_view strip_id) {
  // Drops the answers of all actors about this id, whether asked as a plan or as a fill.
  access_cache().invalidate_strip(strip_id);
  log::debug("Invalidated access cache for resource: {}", strip_id);
}

void PermissionService::invalidate_all_access() {
  access_cache().clear();
  log::debug("Invalidated entire access cache");
}

}  // namespace velunda::services
