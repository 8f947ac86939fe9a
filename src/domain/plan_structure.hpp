#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "domain/active_datoms.hpp"

namespace velunda::domain {

// Real plans have a few levels. This many keep a summary and an export within what common readers take.
inline constexpr std::size_t max_section_depth = 50;

struct PlanSection {
  std::string_view id;
  std::string_view title;
  std::optional<std::string_view> parent_id;
  bool repeating = false;
};

struct PlanFieldOption {
  std::string_view id;
  std::string_view label;
};

struct PlanField {
  std::string_view id;
  std::string_view label;
  std::string_view input_type;
  std::vector<PlanFieldOption> options;  // those with a label
  std::string_view section_id;           // need not name a section
  std::string_view order_key;
  std::size_t strip_position = 0;  // of the datom that labels it, or else of the one that places it

  // The plan's order within a section.
  bool comes_before(const PlanField& other) const;
};

// A plan as it stands now. Its views point into `datoms`, so they last as long as the structure or any copy of it.
struct PlanStructure {
  std::shared_ptr<const std::vector<Datom>> datoms;
  std::optional<std::string_view> root_section_id;        // need not name a section
  ViewMap<PlanSection> sections;                          // every entity with a title
  ViewMap<PlanField> fields;                              // every field whose slot belongs somewhere
  ViewMap<std::vector<std::string_view>> section_fields;  // keys of `fields`, in the plan's order
  ViewMap<std::vector<std::string_view>> child_sections;  // keys of `sections`, ascending

  // The section tree, for a walk that is sure to end: the root is nobody's child, and a section at
  // `max_section_depth` has no children. The top sections are at depth 1.
  std::vector<const PlanSection*> top_sections() const;
  std::vector<const PlanSection*> subsections(std::string_view parent_id, std::size_t parent_depth) const;

  std::span<const std::string_view> field_ids(std::string_view section_id) const;

  // Of several fields with one label, the first in the strip.
  ViewMap<const PlanField*> fields_by_label() const;
};

// Incomplete or malformed data gives a smaller structure. Move the datoms in, and no text is copied.
PlanStructure parse_plan_structure(std::vector<Datom> datoms);

}  // namespace velunda::domain
