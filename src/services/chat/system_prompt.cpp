/*
 * Builds the system prompt by joining a fixed text with the plan's snapshot as indented JSON.
 * ask_model in the chat turn calls it for every request, so the model sees the ids and labels that
 * its earlier edits have left.
 */
#include "services/chat/system_prompt.hpp"

#include "platform/json/write.hpp"
#include "services/chat/snapshot.hpp"

namespace velunda::services::chat {
namespace {

// The text ends inside an opened json code fence, and build_system_prompt closes it after the
// snapshot. Whatever is added to the instructions has to go above that heading and fence.
constexpr std::string_view instructions =
    R"prompt(You are a form plan editor assistant. You help users modify form plans by calling the apply_operations tool.

## Form Data Model
- A plan has a root section containing child sections
- Sections can contain fields and child sections
- Fields have a label, type, and optional options/validations
- Sections can be "poly" (repeatable groups)

## Available field types
text, number, paragraph, date, currency, radio, multiselect, time, datetime

## Available section colors
pink, purple, indigo, blue, cyan, teal, green, amber, deepOrange, grey

## Operations
- rename_plan: {newName}
- rename_section: {sectionId, newTitle}
- rename_field: {fieldId, newLabel}
- add_section: {parentId, title, color?} — parentId is the parent section's id
- add_field: {sectionId, label, type}
- add_option: {fieldId, label, value}
- remove_section: {sectionId}
- remove_field: {fieldId}
- remove_option: {optionId}
- change_field_type: {fieldId, newType}
- rename_option: {optionId, newLabel}
- change_option_value: {optionId, newValue}
- toggle_poly: {sectionId}
- toggle_required: {fieldId}
- set_section_color: {sectionId, color}

## Instructions
- Always use the apply_operations tool to make changes
- Reference entity IDs from the current snapshot
- You can batch multiple operations in one tool call
- When adding fields to a new section, first add the section, then use the returned snapshot to get the new section ID for adding fields
- Describe what you did after making changes

## Current Plan Snapshot
```json
)prompt";

}  // namespace

std::string build_system_prompt(const Snapshot& snapshot) {
  // The instructions are an argument and not the format string, so braces such as those in
  // "{newName}" reach the model as they are.
  return fmt::format("{}{}\n```", instructions, json::to_pretty_string(snapshot));
}

}  // namespace velunda::services::chat
