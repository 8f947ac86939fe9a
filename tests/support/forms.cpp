/*
 * Builds the facts of plans and fills through chained calls that append to a public list and
 * return the builder. Entities refer to one another by id in values tagged "e:", and the ids
 * derive from the caller's names, so tests can predict them. to_datoms() converts the finished
 * list and keeps its order.
 */
#include "support/forms.hpp"

#include <fmt/core.h>

#include "domain/json_datom.hpp"

namespace velunda::test {

PlanFacts::PlanFacts()
    : facts{{"form", "Form", "e:form-root"}, {"form-root", "RootSection", "e:root"}, {"root", "SectionTitle", "s:"}} {}

PlanFacts& PlanFacts::section(const std::string& id, const std::string& title, const std::string& parent) {
  return add({id, "SectionTitle", "s:" + title}).add({id, "SectionParentSectionPointer", "e:" + parent});
}

PlanFacts& PlanFacts::repeating_section(const std::string& id, const std::string& title, const std::string& parent) {
  return section(id, title, parent).add({id, "SectionPoly", "b:true"});
}

// A field is two entities: a slot that belongs to the section and holds the position, and the
// field itself, which points to the slot.
PlanFacts& PlanFacts::field(const std::string& section, const std::string& id, const std::string& label,
                            const std::string& input_type) {
  const auto slot = "slot-" + id;
  // The position comes from the number of facts so far. With one section before it, the first
  // field gets "s:a00000005", and as a field adds five facts, the next gets "s:a00000010". Without
  // the zeros, "a10" would sort before "a5" as text.
  const auto order = fmt::format("s:a{:08}", facts.size());
  return add({slot, "SectionField", "e:" + section})
      .add({slot, "SectionItemOrder", order})
      .add({id, "SectionFieldPointer", "e:" + slot})
      .add({id, "FieldLabel", "s:" + label})
      .add({id, "FieldInputType", "s:" + input_type});
}

PlanFacts& PlanFacts::add(Fact fact) {
  facts.push_back(std::move(fact));
  return *this;
}

FillFacts& FillFacts::answer(const std::string& field, const std::string& value) {
  const auto id = "answer-" + field;
  return add({id, "FillFieldPlan", "e:" + field}).add({id, "FillValue", value});
}

FillFacts& FillFacts::instance(const std::string& id, const std::string& section) {
  return add({id, "FillPolyancePlan", "e:" + section});
}

FillFacts& FillFacts::answer_in(const std::string& instance, const std::string& field, const std::string& value) {
  // The instance is part of the id, so answers to one field in two instances remain separate
  // entities.
  const auto id = instance + "-" + field;
  return add({id, "FillFieldPlan", "e:" + field})
      .add({id, "FillFieldParentPolyance", "e:" + instance})
      .add({id, "FillValue", value});
}

FillFacts& FillFacts::add(Fact fact) {
  facts.push_back(std::move(fact));
  return *this;
}

std::vector<domain::Datom> to_datoms(const Facts& facts) {
  std::vector<domain::Datom> datoms;
  datoms.reserve(facts.size());
  for (const auto& [e, a, v, op, tx] : facts) datoms.push_back(domain::json_datom_to_datom({e, a, v, op, tx}));
  return datoms;
}

}  // namespace velunda::test
