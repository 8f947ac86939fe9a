#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/permission_types.hpp"
#include "domain/rbac/policy.hpp"
#include "error.hpp"
#include "platform/async/task.hpp"
#include "platform/pg/fwd.hpp"

namespace velunda::domain {
class PaginatedQueryBuilder;
}

namespace velunda::services {

enum class PlanAction { Read, Write, Delete, Share };
enum class FillAction { Read, Write, Delete };

// Limits a listing of plans or of fills to those that its caller may read. For one who may read all it adds nothing;
// otherwise one condition on `alias`, the listing's name for `strips`, and that condition's two parameters.
class ReadFilter {
 public:
  ReadFilter() = default;
  ReadFilter(const domain::GrantTable& grants, Uuid account_id, std::vector<Uuid> group_ids)
      : restriction_(std::in_place, grants, account_id, std::move(group_ids)) {}

  // `params` holds the values of the conditions that `query` has so far.
  void apply(std::string_view alias, domain::PaginatedQueryBuilder& query, pg::Params& params) const;

  // For a statement written by hand: " AND (...)" or nothing. `params` holds the statement's parameters from $1 on.
  std::string and_condition(std::string_view alias, pg::Params& params) const;

 private:
  struct Restriction {
    domain::GrantTable grants;
    Uuid account_id;
    std::vector<Uuid> group_ids;

    std::string bind(std::string_view alias, std::size_t first_index, pg::Params& params) const;
  };

  std::optional<Restriction> restriction_;
};

// Who may do what with one plan or fill. Allowed are the workspace's admins, the creator, the holders of an unexpired
// grant (their own or a group's), and operators as far as the workspace's policy says.
//
// `db` is the caller's transaction in the actor's workspace. A `WorkspaceUser` converts to the actor; otherwise write
// `{account_id, workspace_id}`. A yes does not say that the strip exists, or that it is in that workspace.
struct PermissionService {
  // Fails with 403 {"error":"Permission denied"}. A route that changes a plan or fill asks once it has found the row
  // in its workspace and before it changes anything; creating one needs no right.
  //
  //   TRY(co_await PermissionService::require(tx, user, fill_id, FillAction::Write));
  static Task<AppResult<>> require(pg::Executor& db, domain::Actor actor, std::string_view plan_id, PlanAction action);
  static Task<AppResult<>> require(pg::Executor& db, domain::Actor actor, std::string_view fill_id, FillAction action);

  // The same decision as a value. It is cached for 300 seconds, and then costs no statement.
  static Task<pg::Result<bool>> can_access_plan(pg::Executor& db, domain::Actor actor, std::string_view plan_id,
                                                PlanAction action);
  static Task<pg::Result<bool>> can_access_fill(pg::Executor& db, domain::Actor actor, std::string_view fill_id,
                                                FillAction action);

  //   const auto readable = TRY(co_await PermissionService::fill_read_access_filter(tx, user));
  //   readable.apply("f", query, params);
  static Task<pg::Result<ReadFilter>> plan_read_access_filter(pg::Executor& db, domain::Actor actor);
  static Task<pg::Result<ReadFilter>> fill_read_access_filter(pg::Executor& db, domain::Actor actor);

  // Call these right behind the commit that changed what decisions rest on. They take constant time.
  static void invalidate_access_for_user(Uuid account_id);                // its roles or groups
  static void invalidate_access_for_resource(std::string_view strip_id);  // its grants, or a new row of that id
  static void invalidate_all_access();                                    // a policy, or a group's deletion
};

}  // namespace velunda::services
