/*
 * Turns the active datoms of a plan into sections, fields and options that refer to each other by
 * id. The datoms are first gathered by entity; sections and fields are built from that, options
 * are added to the fields, and sorting comes last. Nearly all text stays where it is, as views
 * into the datom vector that the structure shares ownership of.
 */
#include "domain/plan_structure.hpp"

#include <algorithm>
#include <array>
#include <tuple>

#include "domain/vocabulary.hpp"

namespace velunda::domain {
namespace {

// The active datoms of one entity, be it a section, a slot, a field or an option.
struct Entity {
  const Datom* title = nullptr;
  const Datom* poly = nullptr;
  const Datom* parent = nullptr;
  const Datom* section = nullptr;
  const Datom* order = nullptr;
  const Datom* slot = nullptr;
  const Datom* label = nullptr;
  const Datom* input_type = nullptr;
  const Datom* option_label = nullptr;
};

// Says which member of Entity an attribute fills. With is_link set, a value that is not an entity
// reference is ignored.
struct Reading {
  attribute::Name name;
  const Datom* Entity::* member;
  bool is_link = false;
};

constexpr auto readings = std::to_array<Reading>({
    {attribute::section_title, &Entity::title},
    {attribute::section_poly, &Entity::poly},
    {attribute::section_parent_section_pointer, &Entity::parent, true},
    {attribute::section_field, &Entity::section, true},
    {attribute::section_item_order, &Entity::order},
    {attribute::section_field_pointer, &Entity::slot, true},
    {attribute::field_label, &Entity::label},
    {attribute::field_input_type, &Entity::input_type},
    {attribute::field_option_label, &Entity::option_label},
});

struct PlanFacts {
  std::optional<std::string_view> root;
  ViewMap<Entity> entities;
  // Kept as a list because a field can have many options, while an Entity member holds a single
  // datom.
  std::vector<const Datom*> option_links;
};

PlanFacts collect_facts(std::span<const Datom> datoms) {
  const auto active = filter_active_datoms(datoms);
  PlanFacts facts;
  facts.entities.reserve(active.size() / 2);
  for (const Datom* datom : active) {
    const bool links = datom->v.kind() == DatomValue::EntityRef;
    const auto* reading = std::ranges::find(readings, datom->a, &Reading::name);
    if (reading != readings.end()) {
      // Of several active datoms with the same entity and attribute, the last one met wins.
      if (links || !reading->is_link) facts.entities[datom->e].*reading->member = datom;
    } else if (links && datom->a == attribute::root_section) {
      facts.root = datom->v.payload();
    } else if (links && datom->a == attribute::field_option) {
      facts.option_links.push_back(datom);
    }
  }
  return facts;
}

std::string_view text_of(const Datom* datom, std::string_view otherwise = {}) {
  return datom != nullptr ? datom->v.payload() : otherwise;
}

void add_section(PlanStructure& plan, std::string_view id, const Entity& entity) {
  PlanSection& section = plan.sections[id];
  // Only the exact text "true" makes a section repeat; a missing title or flag reads as empty
  // text.
  section = {.id = id, .title = text_of(entity.title), .repeating = text_of(entity.poly) == "true"};
  if (entity.parent == nullptr) return;
  section.parent_id = text_of(entity.parent);
  plan.child_sections[*section.parent_id].push_back(id);
}

// A field carries its own label and input type, while its slot carries the section and the order
// key. Without a slot that links to a section the field is left out.
void add_field(PlanStructure& plan, std::string_view id, const Entity& entity, const Entity* slot) {
  if (slot == nullptr || slot->section == nullptr) return;
  // The caller comes here only for an entity with a slot pointer, so this is not null. It points
  // into the plan's datom vector, which makes the subtraction below an index into the whole strip,
  // inactive datoms included.
  const Datom* naming = entity.label != nullptr ? entity.label : entity.slot;
  plan.fields[id] = {.id = id,
                     .label = text_of(entity.label),
                     .input_type = text_of(entity.input_type, "text"),
                     .section_id = text_of(slot->section),
                     .order_key = text_of(slot->order),
                     .strip_position = static_cast<std::size_t>(naming - plan.datoms->data())};
}

// A link from a field that was left out, or to an entity without an option label, adds nothing.
// The options of a field keep the order of their links.
void add_option(PlanStructure& plan, const Datom& link, const Entity* option) {
  const auto field = plan.fields.find(link.e);
  if (field == plan.fields.end() || option == nullptr || option->option_label == nullptr) return;
  field->second.options.push_back({.id = link.v.payload(), .label = text_of(option->option_label)});
}

// Sorts all fields together and then deals them out, so each section's list comes out in order:
// keys a and c in one section and b in another give the lists a, c and b.
void put_in_order(PlanStructure& plan) {
  std::vector<const PlanField*> fields;
  fields.reserve(plan.fields.size());
  for (const auto& [id, field] : plan.fields) fields.push_back(&field);
  std::ranges::sort(fields, [](const PlanField* left, const PlanField* right) { return left->comes_before(*right); });
  for (const PlanField* field : fields) plan.section_fields[field->section_id].push_back(field->id);
  // Children were added in the map's iteration order; sorting by id makes the result independent
  // of it.
  for (auto& [parent_id, children] : plan.child_sections) std::ranges::sort(children);
}

std::span<const std::string_view> ids_under(const ViewMap<std::vector<std::string_view>>& lists, std::string_view key) {
  if (const auto* ids = lookup(lists, key)) return *ids;
  return {};
}

}  // namespace

// Ids are unique within a plan, so equal order keys still give one definite order.
bool PlanField::comes_before(const PlanField& other) const {
  return std::tie(order_key, id) < std::tie(other.order_key, other.id);
}

std::vector<const PlanSection*> PlanStructure::top_sections() const {
  if (!root_section_id) return {};
  return subsections(*root_section_id, 0);
}

// A section has one parent, so the only cycle that a walk from the root can meet leads through the root.
std::vector<const PlanSection*> PlanStructure::subsections(std::string_view parent_id, std::size_t parent_depth) const {
  std::vector<const PlanSection*> children;
  if (parent_depth >= max_section_depth) return children;
  for (const auto id : ids_under(child_sections, parent_id)) {
    // The lookup finds its section, because add_section stores a section before it lists the id
    // under a parent.
    if (id != root_section_id) children.push_back(&sections.at(id));
  }
  return children;
}

std::span<const std::string_view> PlanStructure::field_ids(std::string_view section_id) const {
  return ids_under(section_fields, section_id);
}

ViewMap<const PlanField*> PlanStructure::fields_by_label() const {
  ViewMap<const PlanField*> by_label(fields.size());
  for (const auto& [id, field] : fields) {
    // The map's order says nothing about the strip, so positions are compared for each repeated
    // label.
    const PlanField*& first = by_label[field.label];
    if (first == nullptr || field.strip_position < first->strip_position) first = &field;
  }
  return by_label;
}

PlanStructure parse_plan_structure(std::vector<Datom> datoms) {
  // The vector has to be in its final place before the facts are collected, since they and all
  // later views point into it.
  PlanStructure plan{.datoms = std::make_shared<const std::vector<Datom>>(std::move(datoms))};
  const PlanFacts facts = collect_facts(*plan.datoms);
  plan.root_section_id = facts.root;
  plan.fields.reserve(facts.entities.size() / 2);
  for (const auto& [id, entity] : facts.entities) {
    if (entity.title != nullptr) add_section(plan, id, entity);
    // A pointer to an entity that has no facts looks up as null, and add_field then drops the
    // field.
    if (entity.slot != nullptr) add_field(plan, id, entity, lookup(facts.entities, text_of(entity.slot)));
  }
  // Has to follow the loop above: an option is added only to a field that is already in the map.
  for (const Datom* link : facts.option_links) add_option(plan, *link, lookup(facts.entities, link->v.payload()));
  put_in_order(plan);
  return plan;
}

}  // namespace velunda::domain
