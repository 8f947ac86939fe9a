/*
 * Joins the active datoms of a fill into answers. A first pass gathers the references of each
 * entity, and a second one pairs each value with them. Two passes are needed because a value may
 * precede its links in the strip.
 */
#include "domain/fill_answers.hpp"

#include "domain/vocabulary.hpp"

namespace velunda::domain {
namespace {

// Where a fill field or a polyance points. An entity reference is never empty.
struct Links {
  // The first two are stored under a fill field's id, `section` under a polyance's.
  std::string_view plan_field;
  std::string_view polyance;
  std::string_view section;
};

ViewMap<Links> collect_links(std::span<const Datom* const> active) {
  // Only a size hint; the map grows if needed.
  ViewMap<Links> links(active.size() / 2);
  for (const Datom* datom : active) {
    const auto target = datom->v.as_entity_ref();
    if (!target) continue;
    if (datom->a == attribute::fill_field_plan) links[datom->e].plan_field = *target;
    if (datom->a == attribute::fill_field_parent_polyance) links[datom->e].polyance = *target;
    if (datom->a == attribute::fill_polyance_plan) links[datom->e].section = *target;
  }
  return links;
}

}  // namespace

std::vector<FillAnswer> read_fill_answers(std::span<const Datom> datoms) {
  const auto active = filter_active_datoms(datoms);
  const auto links = collect_links(active);
  std::vector<FillAnswer> answers;
  answers.reserve(links.size());
  for (const Datom* datom : active) {
    const Links* field = datom->a == attribute::fill_value ? lookup(links, datom->e) : nullptr;
    // A value whose field names no plan field is skipped.
    if (field == nullptr || field->plan_field.empty()) continue;
    // A second look-up, from the field to its polyance, finds the section. It may give null, and
    // the answer then keeps its polyance id with an empty section.
    const Links* polyance = field->polyance.empty() ? nullptr : lookup(links, field->polyance);
    answers.push_back({.plan_field_id = field->plan_field,
                       .value = datom,
                       .polyance_id = field->polyance,
                       .polyance_section_id = polyance != nullptr ? polyance->section : std::string_view()});
  }
  return answers;
}

ViewMap<const Datom*> current_field_values(std::span<const Datom> datoms) {
  ViewMap<const Datom*> values;
  // Answers arrive in strip order, so overwriting leaves the last one.
  for (const FillAnswer& answer : read_fill_answers(datoms)) values[answer.plan_field_id] = answer.value;
  return values;
}

}  // namespace velunda::domain
