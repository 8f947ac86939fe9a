/*
 * Lays a fill's answers out along the section tree of its plan. `place_answers` first groups them
 * by section, sorted and with one answer for each place; `build_section_tree` then walks the plan
 * and picks up each section's group. The groups only borrow from the plan and the datoms, which
 * must outlive them; the texts are copied when the output records are built.
 */
#include "domain/structured_summary.hpp"

#include <algorithm>
#include <utility>

#include "domain/fill_answers.hpp"
#include "platform/text/text.hpp"

namespace velunda::domain {
namespace {

// An answer that has its place in a section.
struct Entry {
  // Empty for an answer outside any instance.
  std::string_view polyance_id;
  const PlanField* field;
  const Datom* value;
};

using EntriesBySection = ViewMap<std::vector<Entry>>;

// By instance, then in the plan's order, and of the answers to one field the last in the strip first.
bool listed_before(const Entry& left, const Entry& right) {
  // Instances come first because `build_instances` cuts the sorted list into runs of equal ids.
  if (left.polyance_id != right.polyance_id) return left.polyance_id < right.polyance_id;
  if (left.field != right.field) return left.field->comes_before(*right.field);
  // Compares addresses: a datom later in the strip has the higher one, and so sorts first.
  return left.value > right.value;
}

// Relies on the order of `listed_before`, which puts answers to one place side by side, the latest
// in front.
bool same_place(const Entry& left, const Entry& right) {
  return left.field == right.field && left.polyance_id == right.polyance_id;
}

// An answer without an instance fits only a section that does not repeat. One with an instance
// must sit in an instance of the field's own section, or it is dropped.
bool belongs_in(const PlanSection& section, const FillAnswer& answer) {
  if (answer.polyance_id.empty()) return !section.repeating;
  return section.repeating && answer.polyance_section_id == section.id;
}

// Goes by the answers, since asking each instance for each field of its section would take their product.
EntriesBySection place_answers(const PlanStructure& plan, std::span<const Datom> fill_datoms) {
  EntriesBySection placed(plan.sections.size());
  for (const FillAnswer& answer : read_fill_answers(fill_datoms)) {
    // Either lookup may give null, for a field or section that the plan lacks; such an answer is
    // skipped.
    const PlanField* field = lookup(plan.fields, answer.plan_field_id);
    const PlanSection* section = field != nullptr ? lookup(plan.sections, field->section_id) : nullptr;
    if (section != nullptr && belongs_in(*section, answer))
      placed[section->id].push_back({answer.polyance_id, field, answer.value});
  }
  for (auto& [section_id, entries] : placed) {
    std::ranges::sort(entries, listed_before);
    // `unique` keeps the first of each run. With answers to one field at datoms 4 and 9, 9 is
    // sorted in front and stays, and 4 goes.
    entries.erase(std::unique(entries.begin(), entries.end(), same_place), entries.end());
  }
  return placed;
}

std::string_view kind_name(DatomValue::Kind kind) {
  switch (kind) {
    case DatomValue::String: return "string";
    case DatomValue::Integer: return "integer";
    case DatomValue::Float: return "float";
    case DatomValue::Decimal: return "decimal";
    case DatomValue::Boolean: return "boolean";
    case DatomValue::Date: return "date";
    case DatomValue::Time: return "time";
    case DatomValue::DateTime: return "datetime";
    case DatomValue::Money: return "money";
    case DatomValue::Uuid: return "uuid";
    case DatomValue::EntityRef: return "entity";
    case DatomValue::OptionValue: return "option";
    case DatomValue::Json: return "json";
    case DatomValue::Null: return "null";
  }
  // Reaching this is undefined behaviour, so a new kind needs its own case above.
  std::unreachable();
}

std::string storable(std::string_view original) {
  // The length 1 is needed, as a plain "\0" would convert to an empty view.
  return original.contains('\0') ? text::replace_all(original, {"\0", 1}, "\uFFFD") : std::string(original);
}

XmlFieldData field_data(const Entry& entry) {
  return {.id = storable(entry.value->e),
          .plan_field_id = storable(entry.field->id),
          .label = storable(entry.field->label),
          .type = std::string(kind_name(entry.value->v.kind())),
          .value = storable(entry.value->v.payload()),
          .tx = storable(entry.value->tx)};
}

std::vector<XmlFieldData> build_fields(std::span<const Entry> entries) {
  std::vector<XmlFieldData> fields;
  fields.reserve(entries.size());
  for (const Entry& entry : entries) fields.push_back(field_data(entry));
  return fields;
}

std::vector<XmlInstanceData> build_instances(std::span<const Entry> entries) {
  std::vector<XmlInstanceData> instances;
  for (auto first = entries.begin(); first != entries.end();) {
    // Finds the end of the run by binary search, which needs entries sorted by instance. Ids a, a,
    // b give instance 1 with two fields and instance 2 with one.
    const auto next = std::ranges::upper_bound(first, entries.end(), first->polyance_id, {}, &Entry::polyance_id);
    instances.push_back({storable(first->polyance_id), instances.size() + 1, build_fields({first, next})});
    first = next;
  }
  return instances;
}

// `depth` is the level of `siblings`, 1 for the top sections, and goes up by one with each
// descent. A section without answers still appears, with its label and subsections.
std::vector<XmlSectionData> build_section_tree(const PlanStructure& plan, const EntriesBySection& placed,
                                               std::span<const PlanSection* const> siblings, std::size_t depth) {
  std::vector<XmlSectionData> tree;
  tree.reserve(siblings.size());
  for (const PlanSection* section : siblings) {
    XmlSectionData data{
        .id = storable(section->id), .label = storable(section->title), .repeating = section->repeating};
    // Null when nothing was placed here. A group that exists has at least one entry, so the lists
    // built from it are never empty.
    const auto* entries = lookup(placed, section->id);
    if (entries != nullptr && section->repeating) data.instances = build_instances(*entries);
    if (entries != nullptr && !section->repeating) data.fields = build_fields(*entries);
    if (const auto children = plan.subsections(section->id, depth); !children.empty())
      data.subsections = build_section_tree(plan, placed, children, depth + 1);
    tree.push_back(std::move(data));
  }
  return tree;
}

}  // namespace

StructuredXmlSummary build_structured_xml(const PlanStructure& plan, std::span<const Datom> fill_datoms,
                                          std::string version) {
  // The groups are a temporary that lives until the whole tree is built, which is long enough
  // because the tree holds copies.
  return {std::move(version), build_section_tree(plan, place_answers(plan, fill_datoms), plan.top_sections(), 1)};
}

}  // namespace velunda::domain
