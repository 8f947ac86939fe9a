#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"

// A grant gives an account or a permission group rights on one plan or fill, until it expires.
namespace velunda::domain {

enum class SubjectType { User, Group };
VELUNDA_ENUM(SubjectType, {User, "user"}, {Group, "group"});

// Where the grants on one kind of strip are kept.
struct GrantTable {
  std::string_view kind;  // as in `strips.kind`
  std::string_view name;
  std::string_view key_column;
};

inline constexpr GrantTable plan_grants{"plan", "plan_permissions", "plan_id"};
inline constexpr GrantTable fill_grants{"fill", "fill_permissions", "fill_id"};

struct PlanPermission {
  Uuid id;
  std::string plan_id;
  SubjectType subject_type;
  Uuid subject_id;
  bool can_read;
  bool can_write;
  bool can_delete;
  bool can_share;
  Uuid granted_by;
  Timestamp granted_at;
  std::optional<Timestamp> expires_at;
};
VELUNDA_RECORD(PlanPermission, CamelCase, id, plan_id, subject_type, subject_id, can_read, can_write, can_delete,
               can_share, granted_by, granted_at, expires_at);

struct FillPermission {
  Uuid id;
  std::string fill_id;
  SubjectType subject_type;
  Uuid subject_id;
  bool can_read;
  bool can_write;
  bool can_delete;
  Uuid granted_by;
  Timestamp granted_at;
  std::optional<Timestamp> expires_at;
};
VELUNDA_RECORD(FillPermission, CamelCase, id, fill_id, subject_type, subject_id, can_read, can_write, can_delete,
               granted_by, granted_at, expires_at);

// Every member of these two is stored in the column of its name.

struct GrantPlanPermission {
  SubjectType subject_type;
  Uuid subject_id;
  bool can_read;
  bool can_write;
  bool can_delete;
  bool can_share;
  std::optional<Timestamp> expires_at;
};
VELUNDA_RECORD(GrantPlanPermission, CamelCase, subject_type, subject_id, can_read, can_write, can_delete, can_share,
               expires_at);

struct GrantFillPermission {
  SubjectType subject_type;
  Uuid subject_id;
  bool can_read;
  bool can_write;
  bool can_delete;
  std::optional<Timestamp> expires_at;
};
VELUNDA_RECORD(GrantFillPermission, CamelCase, subject_type, subject_id, can_read, can_write, can_delete, expires_at);

}  // namespace velunda::domain
