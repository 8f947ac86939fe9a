/*
 * Checks a model's edit operations and runs them on an `Editor`. One table names each operation,
 * the method that does it and its arguments; both the tool's schema and the dispatch read that
 * table, so a new row changes both. An operation goes from JSON to its row by name, its members
 * become a list of arguments in the row's order, and the row's function spreads them over the
 * method's parameters.
 */
#include "services/chat/operations.hpp"

#include <algorithm>

#include "platform/json/value.hpp"
#include "services/chat/editor.hpp"

namespace velunda::services::chat {
namespace {

using Text = Editor::Text;
using Arguments = std::span<const std::optional<Text>>;

// A member that is not a text counts as missing.
struct Operation {
  Text name;
  Result<> (*apply)(Editor& editor, Arguments arguments);
  // In the order of the method's parameters; the compiler does not compare the two.
  std::vector<Text> required;
  std::optional<Text> optional;  // the last argument
};

template <class Parameter>
Parameter argument_as(std::optional<Text> argument) {
  // A `Text` parameter is a required one, and `apply_operation` has made sure that it has a value.
  if constexpr (std::same_as<Parameter, Text>)
    return *argument;
  else
    return argument;
}

template <class... Parameters>
Result<> call_with(Editor& editor, Result<> (Editor::*method)(Parameters...), Arguments arguments) {
  // Pairs parameter and argument by position, without a check of the length: a row must name as
  // many arguments as its method takes.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (editor.*method)(argument_as<Parameters>(arguments[I])...);
  }(std::index_sequence_for<Parameters...>{});
}

// Makes methods with different parameters fit the one pointer type of `Operation::apply`.
template <auto Method>
Result<> call(Editor& editor, Arguments arguments) {
  return call_with(editor, Method, arguments);
}

// In the order in which the model is told of them.
const std::vector<Operation>& known_operations() {
  // Built once, so the iterators of separate calls belong to the same vector and can be compared.
  static const std::vector<Operation> operations{
      {"rename_plan", call<&Editor::rename_plan>, {"newName"}},
      {"rename_section", call<&Editor::rename_section>, {"sectionId", "newTitle"}},
      {"rename_field", call<&Editor::rename_field>, {"fieldId", "newLabel"}},
      {"add_section", call<&Editor::add_section>, {"parentId", "title"}, "color"},
      {"add_field", call<&Editor::add_field>, {"sectionId", "label", "type"}},
      {"add_option", call<&Editor::add_option>, {"fieldId", "label", "value"}},
      {"remove_section", call<&Editor::remove_section>, {"sectionId"}},
      {"remove_field", call<&Editor::remove_field>, {"fieldId"}},
      {"remove_option", call<&Editor::remove_option>, {"optionId"}, "fieldId"},
      {"change_field_type", call<&Editor::change_field_type>, {"fieldId", "newType"}},
      {"rename_option", call<&Editor::rename_option>, {"optionId", "newLabel"}},
      {"change_option_value", call<&Editor::change_option_value>, {"optionId", "newValue"}},
      {"toggle_poly", call<&Editor::toggle_poly>, {"sectionId"}},
      {"toggle_required", call<&Editor::toggle_required>, {"fieldId"}},
      {"set_section_color", call<&Editor::set_section_color>, {"sectionId", "color"}},
  };
  return operations;
}

Result<> apply_operation(Editor& editor, const json::Value& given) {
  const auto name = json::string_at(given, "op");
  if (!name) return fail("Operation missing 'op' field");
  const auto operation = std::ranges::find(known_operations(), *name, &Operation::name);
  if (operation == known_operations().end()) return fail(fmt::format("Unknown operation: {}", *name));

  std::vector<std::optional<Text>> arguments;
  // An operation "rename_section" with only a `sectionId` fails as "rename_section: missing
  // newTitle".
  for (const auto member : operation->required)
    if (!arguments.emplace_back(json::string_at(given, member)))
      return fail(fmt::format("{}: missing {}", *name, member));
  // Added even when it is missing, since the method's last parameter reads this position.
  if (operation->optional) arguments.push_back(json::string_at(given, *operation->optional));
  return operation->apply(editor, arguments);
}

json::Value schema_of_an_operation() {
  json::Value properties{{"op", {{"type", "string"}}}};
  for (const auto& operation : known_operations()) {
    properties["op"]["enum"].push_back(operation.name);
    // Operations share members such as `sectionId`, which then give one property; only `op` is
    // required by the schema, and `apply_operation` tests the rest.
    for (const auto member : operation.required) properties[member]["type"] = "string";
    if (operation.optional) properties[*operation.optional]["type"] = "string";
  }
  return {{"type", "object"}, {"properties", properties}, {"required", json::Value::array({"op"})}};
}

}  // namespace

Result<Edit> apply_operations(const Snapshot& snapshot, std::span<const json::Value> operations) {
  Editor editor(snapshot);
  // A failure returns at once and drops the editor, with the datoms of the operations before it.
  for (const auto& operation : operations) TRY_SYNC(apply_operation(editor, operation));
  return std::move(editor).finish();
}

json::Value tool_def() {
  const json::Value operations{
      {"type", "array"}, {"description", "List of edit operations to apply"}, {"items", schema_of_an_operation()}};
  return {{"name", "apply_operations"},
          {"description",
           "Apply one or more edit operations to the form plan. Each operation modifies the plan structure "
           "(add/remove/rename sections, fields, options, etc.)."},
          {"input_schema",
           {{"type", "object"},
            {"properties", {{"operations", operations}}},
            {"required", json::Value::array({"operations"})}}}};
}

}  // namespace velunda::services::chat
