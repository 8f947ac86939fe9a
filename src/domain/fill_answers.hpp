#pragma once

#include <span>
#include <string_view>
#include <vector>

#include "domain/active_datoms.hpp"

// What a fill holds now. All of it points into the datoms that it was read from.
namespace velunda::domain {

// A fill field that names a plan field and has a value.
struct FillAnswer {
  std::string_view plan_field_id;
  const Datom* value = nullptr;          // the FillValue datom, whose entity is the fill field
  std::string_view polyance_id;          // empty outside repeating sections
  std::string_view polyance_section_id;  // empty also where the polyance names no section
};

// In the strip order of their values. A plan field may have several.
std::vector<FillAnswer> read_fill_answers(std::span<const Datom> datoms);

// By plan field id, the FillValue datom of its last answer, within a polyance or not.
ViewMap<const Datom*> current_field_values(std::span<const Datom> datoms);

}  // namespace velunda::domain
