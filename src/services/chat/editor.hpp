#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "domain/vocabulary.hpp"
#include "platform/uuid.hpp"
#include "services/chat/operations.hpp"

namespace velunda::services::chat {

// Collects the datoms of one transaction on a snapshot, which must outlive it. An id is only ever written if the
// snapshot knows it.
class Editor {
 public:
  using Text = std::string_view;

  explicit Editor(const Snapshot& snapshot);

  Result<> rename_plan(Text name);
  Result<> rename_section(Text id, Text title);
  Result<> rename_field(Text id, Text label);
  Result<> add_section(Text parent_id, Text title, std::optional<Text> color);
  Result<> add_field(Text section_id, Text label, Text type);
  Result<> add_option(Text field_id, Text label, Text value);
  Result<> remove_section(Text id);
  Result<> remove_field(Text id);
  Result<> remove_option(Text id, std::optional<Text> field_id);
  Result<> change_field_type(Text id, Text type);
  Result<> rename_option(Text id, Text label);
  Result<> change_option_value(Text id, Text value);
  Result<> toggle_poly(Text section_id);
  Result<> toggle_required(Text field_id);
  Result<> set_section_color(Text id, Text color);

  Edit finish() && { return std::move(edit_); }

 private:
  using Name = domain::attribute::Name;

  // What the snapshot lists in a section.
  struct Contents {
    void count(Text order);

    std::vector<Text> field_ids;
    std::vector<Text> child_ids;
    std::size_t size = 0;
    Text last_order;
  };

  Result<const Contents*> find_section(Text id) const;
  Result<const Field*> find_field(Text id) const;
  Result<std::string> order_key_in(Text section_id) const;

  void write(Text entity, Name name, std::string value, bool op = true);
  // Those of the attributes that have a value.
  void retract(Text entity, std::initializer_list<Name> names);
  // Fails without a value to replace; `kind` is what the message calls the entity.
  Result<> replace(Text kind, Text entity, Name name, std::string value);

  void retract_section_recursive(Text id, std::unordered_set<Text>& entered);
  void retract_field(const Field& field);
  void retract_option(Text field_id, Text id);
  void retract_validation(const Validation& validation);

  const Snapshot& snapshot_;
  // Of an entity that is listed more than once, the first listing counts.
  std::unordered_map<Text, Contents> sections_;  // with the root section
  std::unordered_map<Text, const Field*> fields_;
  std::unordered_map<Text, Text> field_of_option_;
  Edit edit_{.tx_id = new_ulid()};
};

}  // namespace velunda::services::chat
