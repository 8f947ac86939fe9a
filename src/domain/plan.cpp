/*
 * Names plans that come without a name, and moves a plan's datoms to fresh entity ids.
 */
#include "domain/plan.hpp"

#include <unordered_map>

#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"

namespace velunda::domain {

std::string default_plan_name() {
  const auto now = Timestamp::now().calendar();
  return fmt::format("Plan {} {}", now.date_text(), now.time_text());
}

std::vector<Datom> remap_entity_ids(std::vector<Datom> datoms) {
  std::unordered_map<std::string, std::string> new_ids;
  const auto new_id = [&](std::string_view old_id) -> const std::string& {
    // An id seen for the first time gets an empty entry, filled on the next line; later uses, as
    // entity or as value, find the same new id.
    auto& id = new_ids[std::string(old_id)];
    if (id.empty()) id = new_ulid();
    return id;
  };
  for (auto& datom : datoms) {
    datom.e = new_id(datom.e);
    if (const auto target = datom.v.as_entity_ref()) datom.v = DatomValue::entity_ref(new_id(*target));
  }
  return datoms;
}

}  // namespace velunda::domain
