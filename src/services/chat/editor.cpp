/*
 * Turns edits into retractions and assertions that share one transaction id. The constructor
 * indexes the snapshot's sections, fields and options by id; after that the indexes and the
 * snapshot are only read, so an edit is worked out from the state before the whole call. Edits
 * that can fail do their lookups before they write, so a failing one adds no datoms. The result
 * piles up in `edit_` until `finish` moves it out.
 */
#include "services/chat/editor.hpp"

#include <algorithm>

#include "services/chat/order_key.hpp"

namespace velunda::services::chat {
namespace {

namespace attribute = domain::attribute;

std::string as_text(std::string_view text) { return fmt::format("s:{}", text); }
std::string as_reference(std::string_view id) { return fmt::format("e:{}", id); }

std::string_view map_field_type(std::string_view type) { return type == "text" ? "singleLineText" : type; }

// The opposite, under the same tag.
std::string toggled(std::string_view flag) {
  // fmt prints the comparison as `true` or `false`, so "b:false" gives "b:true".
  return fmt::format("{}:{}", flag.substr(0, flag.find(':')), parse_tagged_str(flag) != "true");
}

std::unexpected<Error> no_such(std::string_view kind, std::string_view id) {
  return fail(fmt::format("{} {} not found", kind, id));
}

}  // namespace

Editor::Editor(const Snapshot& snapshot) : snapshot_(snapshot) {
  // The root goes in first because `at` below throws for a parent that is not yet entered, so the
  // snapshot must list a section behind its parent.
  sections_.try_emplace(snapshot.form.root_section_id);
  for (const auto& section : snapshot.sections) {
    auto& parent = sections_.at(section.parent_id);
    parent.child_ids.push_back(section.id);
    parent.count(section.order);

    // A section listed again still counts among its parent's children, but its fields are taken
    // from the first listing only.
    const auto [entry, is_first] = sections_.try_emplace(section.id);
    if (!is_first) continue;
    for (const auto& field : section.fields) {
      entry->second.field_ids.push_back(field.field_id);
      entry->second.count(field.order);
      fields_.try_emplace(field.field_id, &field);
      for (const auto& option : field.options) field_of_option_.try_emplace(option.id, field.field_id);
    }
  }
}

Result<> Editor::rename_plan(Text name) {
  const auto& form = snapshot_.form;
  // The plan's name stands in two places, the form's title and the root section's; one without a
  // value is left without, and that is no failure.
  for (const auto& [entity, title] : {std::pair<Text, Name>{form.form_id, attribute::form_title},
                                      std::pair<Text, Name>{form.root_section_id, attribute::section_title}}) {
    if (!snapshot_.raw.raw_v(entity, title)) continue;
    retract(entity, {title});
    write(entity, title, as_text(name));
  }
  return ok;
}

Result<> Editor::rename_section(Text id, Text title) {
  return replace("section", id, attribute::section_title, as_text(title));
}

Result<> Editor::rename_field(Text id, Text label) {
  return replace("field", id, attribute::field_label, as_text(label));
}

Result<> Editor::add_section(Text parent_id, Text title, std::optional<Text> color) {
  const auto id = new_ulid();
  const auto order = TRY_SYNC(order_key_in(parent_id));
  write(id, attribute::section_title, as_text(title));
  write(id, attribute::section_poly, "b:false");
  write(id, attribute::section_item_order, as_text(order));
  write(id, attribute::section_parent_section_pointer, as_reference(parent_id));
  if (color) write(id, attribute::section_color, as_text(*color));
  return ok;
}

Result<> Editor::add_field(Text section_id, Text label, Text type) {
  const auto id = new_ulid();
  // A field takes two entities: the slot holds its section and its place there, and the field
  // points to the slot.
  const auto slot_id = new_ulid();
  const auto order = TRY_SYNC(order_key_in(section_id));
  write(slot_id, attribute::section_field, as_reference(section_id));
  write(slot_id, attribute::section_item_order, as_text(order));
  write(id, attribute::field_input_type, as_text(map_field_type(type)));
  write(id, attribute::field_label, as_text(label));
  write(id, attribute::section_field_pointer, as_reference(slot_id));
  return ok;
}

Result<> Editor::add_option(Text field_id, Text label, Text value) {
  const auto id = new_ulid();
  const auto* field = TRY_SYNC(find_field(field_id));
  write(field_id, attribute::field_option, as_reference(id));
  write(id, attribute::field_option_label, as_text(label));
  write(id, attribute::field_value, as_text(value));
  write(id, attribute::field_option_order, as_text(std::to_string(field->options.size())));
  return ok;
}

Result<> Editor::remove_section(Text id) {
  // The root is in `sections_` too, as a parent for additions, so it needs its own test here.
  if (id == snapshot_.form.root_section_id || !sections_.contains(id)) return no_such("Section", id);
  std::unordered_set<Text> entered;
  retract_section_recursive(id, entered);
  return ok;
}

Result<> Editor::remove_field(Text id) {
  const auto* field = TRY_SYNC(find_field(id));
  retract_field(*field);
  return ok;
}

Result<> Editor::remove_option(Text id, std::optional<Text> field_id) {
  const auto found = field_of_option_.find(id);
  if (found == field_of_option_.end()) return no_such("Option", id);
  retract_option(field_id.value_or(found->second), id);
  return ok;
}

Result<> Editor::change_field_type(Text id, Text type) {
  return replace("field", id, attribute::field_input_type, as_text(map_field_type(type)));
}

Result<> Editor::rename_option(Text id, Text label) {
  return replace("option", id, attribute::field_option_label, as_text(label));
}

Result<> Editor::change_option_value(Text id, Text value) {
  return replace("option", id, attribute::field_value, as_text(value));
}

Result<> Editor::toggle_poly(Text section_id) {
  const auto* flag = snapshot_.raw.raw_v(section_id, attribute::section_poly);
  // Without a flag the empty text is never written, since `replace` fails first.
  return replace("section", section_id, attribute::section_poly, flag ? toggled(*flag) : "");
}

Result<> Editor::toggle_required(Text field_id) {
  const auto* field = TRY_SYNC(find_field(field_id));
  // Being required is not a flag but the presence of a validation, so the toggle takes the whole
  // entity away or makes a new one.
  if (field->validation) {
    retract_validation(*field->validation);
    return ok;
  }
  const auto id = new_ulid();
  write(id, attribute::validation, as_reference(field_id));
  write(id, attribute::validation_target, as_reference(field_id));
  write(id, attribute::validation_type, "s:required");
  return ok;
}

Result<> Editor::set_section_color(Text id, Text color) {
  // A section may have no color yet, in which case `replace` would fail; the lookup keeps an
  // unknown id from getting one.
  TRY_SYNC(find_section(id));
  retract(id, {attribute::section_color});
  write(id, attribute::section_color, as_text(color));
  return ok;
}

void Editor::Contents::count(Text order) {
  ++size;
  // Compares as text, so of "a10" and "a9" the latter is the greater; the empty start sorts before
  // any key.
  last_order = std::max(last_order, order);
}

Result<const Editor::Contents*> Editor::find_section(Text id) const {
  const auto found = sections_.find(id);
  if (found == sections_.end()) return no_such("Section", id);
  return &found->second;
}

Result<const Field*> Editor::find_field(Text id) const {
  const auto found = fields_.find(id);
  if (found == fields_.end()) return no_such("Field", id);
  return found->second;
}

Result<std::string> Editor::order_key_in(Text section_id) const {
  // Sections and fields share one order, so both count: two fields and one subsection make three
  // siblings, and "a3" is the first key tried.
  const auto* contents = TRY_SYNC(find_section(section_id));
  return next_order_key(contents->size, contents->last_order);
}

void Editor::write(Text entity, Name name, std::string value, bool op) {
  edit_.datoms.push_back({std::string(entity), std::string(name), std::move(value), op, edit_.tx_id});
}

void Editor::retract(Text entity, std::initializer_list<Name> names) {
  // A retraction names the old value, taken from the snapshot and not from what this edit has
  // written.
  for (const auto name : names)
    if (const auto* value = snapshot_.raw.raw_v(entity, name)) write(entity, name, *value, false);
}

Result<> Editor::replace(Text kind, Text entity, Name name, std::string value) {
  // Without this test a wrong id would not fail but come into being with a single attribute.
  if (!snapshot_.raw.raw_v(entity, name)) return fail(fmt::format("No raw {} for {} {}", name, kind, entity));
  retract(entity, {name});
  write(entity, name, std::move(value));
  return ok;
}

// Goes no deeper than the snapshot's nesting, which is bounded.
void Editor::retract_section_recursive(Text id, std::unordered_set<Text>& entered) {
  // A section that is listed twice among its parent's children is retracted once.
  if (!entered.insert(id).second) return;
  retract(id, {attribute::section_title, attribute::section_poly, attribute::section_item_order,
               attribute::section_parent_section_pointer, attribute::section_color, attribute::section_display_style});
  const auto& contents = sections_.at(id);
  for (const auto field_id : contents.field_ids) retract_field(*fields_.at(field_id));
  for (const auto child_id : contents.child_ids) retract_section_recursive(child_id, entered);
}

void Editor::retract_field(const Field& field) {
  retract(field.slot_id, {attribute::section_field, attribute::section_item_order});
  retract(field.field_id, {attribute::section_field_pointer, attribute::field_label, attribute::field_input_type,
                           attribute::field_important, attribute::field_list_ref});
  // Options and the validation are entities of their own and would stay behind without their
  // field.
  for (const auto& option : field.options) retract_option(field.field_id, option.id);
  if (field.validation) retract_validation(*field.validation);
}

void Editor::retract_option(Text field_id, Text id) {
  // A field has one `field_option` value for each of its options, so the link is looked up by the
  // option's id as well.
  if (const auto* link = snapshot_.raw.raw_option_v(field_id, id))
    write(field_id, attribute::field_option, *link, false);
  retract(id, {attribute::field_option_label, attribute::field_value, attribute::field_option_order});
}

void Editor::retract_validation(const Validation& validation) {
  retract(validation.id, {attribute::validation, attribute::validation_target, attribute::validation_type});
}

}  // namespace velunda::services::chat
