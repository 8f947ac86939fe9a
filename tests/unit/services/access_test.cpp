#include <gmock/gmock.h>

#include "domain/pagination.hpp"
#include "domain/rbac/role_cache.hpp"
#include "middleware/auth.hpp"
#include "middleware/extractors.hpp"
#include "services/permission_service/access_cache.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/rbac_service.hpp"
#include "support/fake_clock.hpp"
#include "support/pooled_database.hpp"
#include "support/strip_rows.hpp"

namespace velunda::test {
namespace {

using namespace std::chrono_literals;
using domain::Actor;
using domain::RbacRole;
using services::FillAction;
using services::PermissionService;
using services::PlanAction;
using services::RbacService;
using testing::ElementsAre;
using testing::IsEmpty;

enum class Grantee { Nobody, Self, SomeoneElse, OwnGroup, OtherGroup, ForeignGroup, OwnIdAsGroup };

struct Case {
  std::string name;
  std::string rights;  // on a plan; a fill has the same without "S"
  std::optional<RbacRole> role;
  bool creator = false;
  bool foreign = false;  // the strip is in another workspace
  Grantee grantee = Grantee::Nobody;
  std::string granted = "RWDS";
  std::optional<std::string> expires_in;
  std::optional<std::string> policy;  // the switches that are on; those of the other kind are the opposite
};

// A process has one policy engine, so these tests share a database. All run on the owner's login, where only the
// statements themselves keep workspaces apart.
class Decision : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    db = std::make_unique<PooledDatabase>();
    value_of(RbacService::initialize(db->options()));
  }
  static void TearDownTestSuite() { db.reset(); }

  static Uuid insert(const std::string& sql, const auto&... params) {
    return Uuid::parse(db->value(sql + " RETURNING id", params...)).value();
  }
  static Uuid add_workspace() { return insert("INSERT INTO workspace (name) VALUES ('Workspace')"); }
  static Uuid add_account() { return insert("INSERT INTO account (name, email) VALUES ('Person', gen_random_uuid())"); }

  static Actor add_actor(std::optional<RbacRole> role) {
    const Actor actor{add_account(), add_workspace()};
    if (role) value_of(RbacService::assign_role(actor.account_id, actor.workspace_id, *role));
    return actor;
  }

  static Uuid add_group(Uuid workspace_id, Uuid member) {
    const auto id = insert("INSERT INTO permission_groups (workspace_id, name, created_by) VALUES ($1, 'Group', $2)",
                           workspace_id, member);
    db->exec("INSERT INTO group_members (group_id, account_id, added_by) VALUES ($1, $2, $2)", id, member);
    return id;
  }

  static std::string add_strip(const std::string& kind, Uuid workspace_id, Uuid creator) {
    auto id = new_ulid();
    add_strip_row(*db, id, kind, workspace_id.to_string(), creator.to_string());
    return id;
  }

  // The initials of the actions that are allowed.
  std::string rights(Actor actor, const std::string& kind, const std::string& id) {
    std::string allowed;
    for (int action = 0; action < (kind == "plan" ? 4 : 3); ++action) {
      if (value_of(kind == "plan" ? PermissionService::can_access_plan(pool, actor, id, PlanAction(action))
                                  : PermissionService::can_access_fill(pool, actor, id, FillAction(action))))
        allowed += "RWDS"[action];
    }
    return allowed;
  }

  // Whether a listing of the actor's workspace shows the strip, with the filter added in either way.
  bool listed(Actor actor, const std::string& kind, const std::string& id) {
    const auto filter = value_of(kind == "plan" ? PermissionService::plan_read_access_filter(pool, actor)
                                                : PermissionService::fill_read_access_filter(pool, actor));
    domain::PaginatedQueryBuilder query(1);
    pg::Params params;
    query.add_condition("s.id = {}");
    params.add(id);
    auto by_hand = params;
    const auto sql = "SELECT COUNT(*) FROM strips s WHERE s.id = $1" + filter.and_condition("s", by_hand);
    filter.apply("s", query, params);
    EXPECT_EQ(value_of(pool.fetch_one<std::int64_t>(sql, by_hand)),
              value_of(pool.fetch_one<std::int64_t>(query.build_count_sql("strips s"), params)));

    query.add_condition("s.workspace_id = {}");
    params.add(actor.workspace_id);
    return value_of(pool.fetch_one<std::int64_t>(query.build_count_sql("strips s"), params)) == 1;
  }

  std::pair<std::string, Uuid> subject(Grantee grantee, Actor actor) const {
    switch (grantee) {
      case Grantee::Self: return {"user", actor.account_id};
      case Grantee::OwnGroup: return {"group", add_group(actor.workspace_id, actor.account_id)};
      case Grantee::OtherGroup: return {"group", add_group(actor.workspace_id, stranger)};
      case Grantee::ForeignGroup: return {"group", add_group(add_workspace(), actor.account_id)};
      case Grantee::OwnIdAsGroup: return {"group", actor.account_id};
      default: return {"user", stranger};
    }
  }

  void add_grant(const Case& given, Actor actor, const std::string& kind, const std::string& id) {
    const auto [type, subject_id] = subject(given.grantee, actor);
    const auto& on = given.granted;
    db->exec(fmt::format(R"(INSERT INTO {0}_permissions ({0}_id, subject_type, subject_id, granted_by, expires_at,
                                                        can_read, can_write, can_delete, {1})
                            VALUES ($1, $2, $3, $4, NOW() + NULLIF($5, '')::interval, $6, $7, $8, $9))",
                         kind, kind == "plan" ? "can_share" : "can_export"),
             id, type, subject_id, stranger, given.expires_in.value_or(""), on.contains('R'), on.contains('W'),
             on.contains('D'), on.contains('S'));
  }

  static void add_policy(const std::string& on, Actor actor, const std::string& kind) {
    db->exec(fmt::format(R"(INSERT INTO workspace_policies (workspace_id,
                                operator_can_read_all_{0}s, operator_can_write_all_{0}s, operator_can_delete_own_{0}s,
                                operator_can_read_all_{1}s, operator_can_write_all_{1}s, operator_can_delete_own_{1}s)
                            VALUES ($1, $2, $3, $4, NOT $2, NOT $3, NOT $4))",
                         kind, kind == "plan" ? "fill" : "plan"),
             actor.workspace_id, on.contains('R'), on.contains('W'), on.contains('D'));
  }

  static inline std::unique_ptr<PooledDatabase> db;
  pg::Pool pool = db->open();
  const Uuid stranger = add_account();
};

TEST_F(Decision, FollowsRoleAuthorshipGrantsAndPolicy) {
  using enum RbacRole;
  using enum Grantee;
  const std::vector<Case> cases{
      {.name = "no role", .rights = ""},
      {.name = "admin", .rights = "RWDS", .role = Admin, .policy = ""},
      {.name = "creator", .rights = "RWDS", .creator = true},
      {.name = "creator against the policy", .rights = "RWDS", .role = Operator, .creator = true, .policy = ""},
      {.name = "operator without a policy", .rights = "R", .role = Operator},
      {.name = "operator barred", .rights = "", .role = Operator, .policy = ""},
      {.name = "operator who writes", .rights = "W", .role = Operator, .policy = "W"},
      {.name = "operator with every switch", .rights = "RW", .role = Operator, .policy = "RWD"},
      {.name = "switches without the role", .rights = "", .policy = "RWD"},
      {.name = "own grant to read", .rights = "RS", .grantee = Self, .granted = "RS"},
      {.name = "own grant to write", .rights = "WS", .grantee = Self, .granted = "WS"},
      {.name = "a grant denies nothing", .rights = "RD", .role = Operator, .grantee = Self, .granted = "D"},
      {.name = "group grant", .rights = "RD", .grantee = OwnGroup, .granted = "RD"},
      {.name = "group grant without reading", .rights = "W", .grantee = OwnGroup, .granted = "W"},
      {.name = "not yet expired", .rights = "RWDS", .grantee = Self, .expires_in = "1 hour"},
      {.name = "own grant expired", .rights = "", .grantee = Self, .expires_in = "-1 second"},
      {.name = "group grant expired", .rights = "", .grantee = OwnGroup, .expires_in = "-1 second"},
      {.name = "someone else's grant", .rights = "", .grantee = SomeoneElse},
      {.name = "another group's grant", .rights = "", .grantee = OtherGroup},
      {.name = "the wrong subject type", .rights = "", .grantee = OwnIdAsGroup},
      {.name = "a group of another workspace", .rights = "", .grantee = ForeignGroup},
      {.name = "creator in another workspace", .rights = "", .creator = true, .foreign = true},
      {.name = "grant in another workspace", .rights = "", .foreign = true, .grantee = Self},
  };
  for (const auto& given : cases) {
    for (const std::string kind : {"plan", "fill"}) {
      SCOPED_TRACE(given.name + ", " + kind);
      const auto actor = add_actor(given.role);
      const auto id = add_strip(kind, given.foreign ? add_workspace() : actor.workspace_id,
                                given.creator ? actor.account_id : stranger);
      if (given.grantee != Nobody) add_grant(given, actor, kind, id);
      if (given.policy) add_policy(*given.policy, actor, kind);

      auto expected = given.rights;
      if (kind == "fill") std::erase(expected, 'S');
      EXPECT_EQ(rights(actor, kind, id), expected);
      EXPECT_EQ(listed(actor, kind, id), expected.contains('R'));
    }
  }
}

TEST_F(Decision, ForOneKindSaysNothingOfTheOther) {
  const auto actor = add_actor(RbacRole::Operator);
  add_policy("R", actor, "plan");
  const auto id = add_strip("fill", actor.workspace_id, stranger);

  EXPECT_TRUE(async::block_on(PermissionService::require(pool, actor, id, PlanAction::Read)));
  const auto refusal = error_of(PermissionService::require(pool, actor, id, FillAction::Read));
  EXPECT_EQ(refusal.kind, AppError::Kind::Forbidden);
  EXPECT_EQ(refusal.detail, "Permission denied");
  EXPECT_EQ(rights(actor, "plan", id), "R");
  EXPECT_EQ(rights(actor, "plan", add_strip("fill", actor.workspace_id, actor.account_id)), "R");
}

TEST_F(Decision, IsCachedUntilInvalidatedButAFailureIsNot) {
  const auto actor = add_actor(RbacRole::Operator);
  const auto id = add_strip("plan", actor.workspace_id, stranger);
  auto broken = value_of(pool.begin());
  error_of(broken.execute("SELECT 1 / 0"));

  EXPECT_EQ(error_of(PermissionService::require(broken, actor, id, PlanAction::Read)).kind, AppError::Kind::Internal);
  EXPECT_EQ(rights(actor, "plan", id), "R");
  EXPECT_TRUE(async::block_on(PermissionService::require(broken, actor, id, PlanAction::Read)));

  add_policy("W", actor, "plan");
  EXPECT_EQ(rights(actor, "plan", id), "R");
  PermissionService::invalidate_all_access();
  EXPECT_EQ(rights(actor, "plan", id), "W");
}

TEST_F(Decision, RoleChecksKeepToTheSessionsWorkspaces) {
  const auto [account, workspace] = add_actor(RbacRole::Admin);
  const middleware::AuthenticatedUser within{account, {{workspace, "operator"}}, {}};
  const middleware::AuthenticatedUser outside{account, {}, {workspace}};
  const middleware::WorkspaceUser current{account, workspace};
  EXPECT_TRUE(within.require_admin(workspace) && within.require_admin_or_operator(workspace));
  EXPECT_TRUE(current.require_admin());
  EXPECT_FALSE(within.is_admin(workspace));
  EXPECT_EQ(outside.require_admin(workspace), bare_status(403));
  EXPECT_EQ(outside.require_admin_or_operator(workspace), bare_status(403));

  value_of(RbacService::assign_role(account, workspace, RbacRole::Operator));
  EXPECT_EQ(within.require_admin(workspace), bare_status(403));
  EXPECT_TRUE(within.require_admin_or_operator(workspace));
  EXPECT_EQ(current.require_admin().error().detail, "Admin role required");

  value_of(RbacService::remove_role(account, workspace, RbacRole::Operator));
  EXPECT_EQ(within.require_admin_or_operator(workspace), bare_status(403));
}

TEST_F(Decision, KeepsTheFirstEngineWhenAnotherTriesToStart) {
  EXPECT_EQ(error_of(RbacService::initialize(db->options())).message, "Failed to initialize RBAC enforcer");
  const auto actor = add_actor(RbacRole::Operator);
  EXPECT_TRUE(RbacService::allows(actor.account_id, actor.workspace_id, domain::RbacResource::Plans,
                                  domain::RbacAction::Delete));
  EXPECT_EQ(rights(actor, "plan", add_strip("plan", actor.workspace_id, stranger)), "R");
}

TEST(AccessCache, ForgetsByAgeByAccountAndByStrip) {
  FakeClock time;
  services::AccessCache cache(time.clock());
  const Actor ann{Uuid::random(), Uuid::random()};
  const Actor bob{Uuid::random(), ann.workspace_id};
  const std::vector<services::AccessCache::Question> questions{
      {ann, "plan", "can_read", "one"}, {ann, "fill", "can_read", "two"}, {bob, "plan", "can_read", "one"}};
  const auto fill = [&] {
    for (const auto& question : questions) cache.insert(question, false, cache.ticket());
  };
  const auto kept = [&] {
    std::string marks;
    for (const auto& question : questions) marks += cache.get(question).has_value() ? 'x' : '-';
    return marks;
  };

  fill();
  EXPECT_EQ(cache.get({{ann.account_id, Uuid::random()}, "plan", "can_read", "one"}), std::nullopt);
  cache.invalidate_account(ann.account_id);
  EXPECT_EQ(kept(), "--x");

  fill();
  cache.invalidate_strip("one");
  EXPECT_EQ(kept(), "-x-");

  fill();
  time.advance(299s);
  EXPECT_EQ(kept(), "xxx");
  time.advance(1s);
  EXPECT_EQ(kept(), "---");
}

TEST(AccessCache, DeclinesAnOverlongId) {
  services::AccessCache cache;
  const std::string id(60'000, 'x');
  const services::AccessCache::Question question{{Uuid::random(), Uuid::random()}, "plan", "can_read", id};
  cache.insert(question, true, cache.ticket());
  EXPECT_EQ(cache.get(question), std::nullopt);
}

TEST(RoleCache, AsksAgainAfterFiveMinutesOrAnInvalidation) {
  FakeClock time;
  domain::RoleCache cache(time.clock());
  domain::RoleNames held;
  const auto roles_of = [&](const std::string& subject) { return cache.get_or_load(subject, [&] { return held; }); };

  EXPECT_THAT(roles_of("ann"), IsEmpty());
  held = {"operator"};
  time.advance(299s);
  EXPECT_THAT(roles_of("ann"), IsEmpty());
  EXPECT_THAT(roles_of("bob"), ElementsAre("operator"));
  time.advance(1s);
  EXPECT_THAT(roles_of("ann"), ElementsAre("operator"));

  held = {"admin"};
  cache.invalidate("ann");
  EXPECT_THAT(roles_of("ann"), ElementsAre("admin"));
  EXPECT_THAT(roles_of("bob"), ElementsAre("operator"));

  cache.get_or_load("eve", [&] {
    cache.invalidate("eve");
    return std::exchange(held, {});
  });
  EXPECT_THAT(roles_of("eve"), IsEmpty());
}

}  // namespace
}  // namespace velunda::test
