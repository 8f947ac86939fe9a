#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "domain/json_datom.hpp"
#include "platform/record.hpp"
#include "platform/result.hpp"

// A plan as the assistant sees it. The members of every record are written in alphabetical order.
namespace velunda::services::chat {

struct Option {
  std::string id;
  std::string label;
  std::string order;
  std::string value;
};
VELUNDA_RECORD(Option, CamelCase, id, label, order, value);

struct Validation {
  std::string id;
  std::string_view type = "required";
};
VELUNDA_RECORD(Validation, CamelCase, id, type);

struct Field {
  std::string field_id;
  std::optional<std::int64_t> important;
  std::string label;
  std::optional<std::string> list_ref;
  std::vector<Option> options;
  std::string order;  // the slot's
  std::string slot_id;
  std::string type;
  std::optional<Validation> validation;  // present if the field is required
};
VELUNDA_RECORD(Field, CamelCase, field_id, important, label, list_ref, options, order, slot_id, type, validation);

struct Section {
  std::optional<std::string> color;
  std::optional<std::string> display_style;
  std::vector<Field> fields;
  std::string id;
  std::string order;
  std::string parent_id;
  bool poly = false;
  std::string title;
};
VELUNDA_RECORD(Section, CamelCase, color, display_style, fields, id, order, parent_id, poly, title);

struct Form {
  std::string form_id;
  std::string plan_name;
  std::string root_id;
  std::optional<std::string> root_section_color;
  std::string root_section_id;
};
VELUNDA_RECORD(Form, CamelCase, form_id, plan_name, root_id, root_section_color, root_section_id);

// The current values with their tags, as a retraction has to repeat them. Of several the last one counts.
class RawValues {
 public:
  void add(const domain::JsonDatom& datom);

  // Null where there is none.
  const std::string* raw_v(std::string_view entity, std::string_view attribute) const;
  const std::string* raw_option_v(std::string_view field_id, std::string_view option_id) const;

 private:
  const std::string* find(const std::string& key) const;

  std::unordered_map<std::string, std::string> values_;
};

// Its JSON is what the client and the model see, and so leaves `raw` out.
struct Snapshot {
  Form form;
  std::string plan_id;
  std::vector<Section> sections;  // in display order, parents first, without the root section and its fields
  RawValues raw;
};
VELUNDA_RECORD(Snapshot, CamelCase, form, plan_id, sections);

inline constexpr std::string_view untitled_form = "Untitled Form";

// Fails without a root entity or a root section, and for sections that form a cycle, are nested too deeply or unfold
// into too much. Even a few datoms can take long, so keep it off the loops.
Result<Snapshot> derive_snapshot(std::string plan_id, std::span<const domain::JsonDatom> datoms);

// What a tagged value says, as text. Only the tags "s:", "e:", "b:", "i:" and "f:" are read; any other stays in front.
std::string parse_tagged_str(std::string_view tagged);

}  // namespace velunda::services::chat
