/*
 * Turns one client filter into a SQL condition over a JSONB expression. The operator is looked up
 * in a table, where its `Test` decides the form of the condition. The path grows segment by
 * segment into nested accessors, and the result is read as the kind of value that the filter
 * compares with. Names, indexes and keys are checked and written into the SQL text, while other
 * values become numbered parameters. A parameter is added only when nothing can be refused any
 * more, so a refused filter leaves `params` as it was.
 */
#include "services/search_service.hpp"

#include <algorithm>
#include <utility>

#include "platform/json/write.hpp"
#include "platform/text/number.hpp"
#include "platform/text/text.hpp"

namespace velunda::services::search_service {
namespace {

constexpr std::size_t max_path_length = 500;
constexpr std::size_t max_path_depth = 10;

enum class Test { Equality, Order, Exists, HasKey, Contains, ArrayLength, ArrayContains };

struct Operator {
  std::string_view name;
  Test test;
  std::string_view comparison;  // in SQL
};

// The entries without a comparison have their SQL operator written out where the condition is
// built. A client's operator is only compared with these names, and the SQL text comes from the
// table.
constexpr Operator operators[] = {
    {"=", Test::Equality, "="},
    {"!=", Test::Equality, "!="},
    {">", Test::Order, ">"},
    {"<", Test::Order, "<"},
    {">=", Test::Order, ">="},
    {"<=", Test::Order, "<="},
    {"exists", Test::Exists},
    {"has_key", Test::HasKey},
    {"contains", Test::Contains},
    {"array_length", Test::ArrayLength, "="},
    {"array_length_gt", Test::ArrayLength, ">"},
    {"array_length_lt", Test::ArrayLength, "<"},
    {"array_contains", Test::ArrayContains},
};

// The key is written between quotes, and the check lets no quote through that would end the
// literal.
Result<std::string> key_step(std::string_view from, std::string_view key) {
  TRY_SYNC(validate_identifier(key));
  return fmt::format("{} -> '{}'", from, key);
}

Result<std::string> array_step(std::string_view from, std::string_view segment) {
  // "passengers[0]" splits into "passengers" and "0]". "a[0][1]" gives three parts and is refused,
  // and "[0]" fails in `key_step` for its empty name.
  const auto parts = text::split(segment, '[');
  if (parts.size() != 2) return fail(fmt::format("Invalid array syntax: {}", segment));
  const auto array = TRY_SYNC(key_step(from, parts[0]));

  const auto index_text = parts[1].substr(0, parts[1].find_last_not_of(']') + 1);
  const auto index = text::parse_int<std::uint64_t>(index_text);
  if (!index) return fail(fmt::format("Invalid array index: {}", index_text));
  // Not `->`, which takes a scalar for an array of itself and has no index beyond 32 bits.
  return fmt::format("jsonb_path_query_first({}, 'strict $[{}]', silent => true)", array, *index);
}

Result<std::string> path_expression(std::string_view root, std::string_view path) {
  // Counted in characters, not bytes, so a path in a non-Latin script may be as long as any other.
  if (text::char_count(path) > max_path_length)
    return fail(fmt::format("Path too long. Maximum {} characters.", max_path_length));
  const auto segments = text::split(path, '.');
  if (segments.size() > max_path_depth)
    return fail(fmt::format("Path too deep. Maximum {} levels allowed.", max_path_depth));

  std::string expression(root);
  // Each step wraps the expression so far: from the root `d`, "trip.name" becomes `d -> 'trip' ->
  // 'name'`.
  for (const auto segment : segments) {
    // A segment with only one of the two brackets goes to `key_step`, whose check refuses the
    // bracket.
    const auto step = segment.contains('[') && segment.contains(']') ? array_step : key_step;
    expression = TRY_SYNC(step(expression, segment));
  }
  return expression;
}

// The functions below read a JSONB expression as one kind of value, and give NULL where it holds another. Only CASE
// keeps the database from trying a cast before its test.

std::string as_text(std::string_view jsonb) { return fmt::format("({} #>> '{{}}')", jsonb); }

// Allows for letter case and surrounding blanks as the casts do: in ASCII only.
std::string spells(std::string_view text, std::string_view pattern) {
  // The group around the pattern makes the anchors hold for each of its alternatives, not just the
  // first and last.
  return fmt::format(R"({} COLLATE "C" ~* '^[[:space:]]*({})[[:space:]]*$')", text, pattern);
}

std::string as_boolean(std::string_view jsonb) {
  const auto text = as_text(jsonb);
  // Takes the shortened spellings that PostgreSQL's cast takes, such as "tru" or "of". A lone "o"
  // is left out, since it could begin "on" or "off" and the cast would fail.
  return fmt::format("CASE WHEN {} THEN {}::boolean END",
                     spells(text, "t(r(ue?)?)?|f(a(l(se?)?)?)?|y(es?)?|no?|on|off?|0|1"), text);
}

// The bounds on length and exponent keep a text within NUMERIC's 131072 digits before the point and 16383 after it.
std::string as_numeric(std::string_view jsonb) {
  const auto text = as_text(jsonb);
  // A JSON number is already a NUMERIC within JSONB and needs no look at its spelling. A string
  // such as "1e5" must match the pattern before it is cast.
  return fmt::format(
      "CASE WHEN jsonb_typeof({}) = 'number' OR (length({}) <= 6000 AND {}) THEN {}::numeric END", jsonb, text,
      spells(text, "[+-]?(([0-9]+([.][0-9]*)?|[.][0-9]+)(e([+]?0*[0-9]{1,5}|-0*[0-9]{1,4}))?|inf(inity)?)|nan"), text);
}

// Comparing with a double narrows the other side to one, which fails beyond a double's range.
std::string as_double(std::string_view jsonb) {
  // `OFFSET 0` keeps the planner from merging the inner query, so `n` is computed before the range
  // test. Outside the range there is no row and the result is NULL: "1e400" matches nothing. Zero,
  // infinity and NaN are admitted by name.
  return fmt::format(R"((SELECT n::float8 FROM (SELECT {} AS n OFFSET 0) AS parsed
                         WHERE abs(n) BETWEEN 5e-324 AND 1.7976931348623157e308 OR abs(n) IN (0, 'Infinity', 'NaN')))",
                     as_numeric(jsonb));
}

std::string array_length(std::string_view jsonb) {
  // `jsonb_array_length` raises an error for anything but an array, so the type is tested first.
  return fmt::format("CASE WHEN jsonb_typeof({0}) = 'array' THEN jsonb_array_length({0}) END", jsonb);
}

bool is_int64(const json::Value& value) {
  // Asked first because an unsigned number also counts as an integer. One above
  // 9223372036854775807 does not fit and is bound as a double instead.
  if (value.is_number_unsigned()) return std::in_range<std::int64_t>(value.get<std::uint64_t>());
  return value.is_number_integer();
}

// Gives the parameter's number.
std::size_t bind_value(const json::Value& value, pg::Params& params) {
  if (value.is_boolean()) return params.add(value.get<bool>());
  if (is_int64(value)) return params.add(value.get<std::int64_t>());
  if (value.is_number()) return params.add(value.get<double>());
  return params.add(value.is_string() ? value.get<std::string>() : json::to_string(value));
}

// What stands on the left of a comparison with `value`.
std::string operand(std::string_view jsonb, Test test, const json::Value& value) {
  if (test == Test::ArrayLength) return array_length(jsonb);
  if (test == Test::Equality && value.is_boolean()) return as_boolean(jsonb);
  if (test == Test::Equality && value.is_string()) return as_text(jsonb);
  return is_int64(value) ? as_numeric(jsonb) : as_double(jsonb);
}

std::string value_condition(std::string_view jsonb, const Operator& op, const json::Value& value, std::size_t number) {
  if (op.test == Test::Contains) return fmt::format("({} ILIKE '%' || ${} || '%')", as_text(jsonb), number);
  // Equality with an object or array is tested by containment, so {"a":1} also matches
  // {"a":1,"b":2}. Where the path is missing, NOT of NULL stays NULL, and "!=" does not match
  // either.
  if (op.test == Test::ArrayContains || (op.test == Test::Equality && value.is_structured()))
    return fmt::format("({}({} @> ${}::jsonb))", op.name == "!=" ? "NOT " : "", jsonb, number);
  return fmt::format("({} {} ${})", operand(jsonb, op.test, value), op.comparison, number);
}

Result<std::string> key_condition(std::string_view jsonb, const json::Value& value) {
  if (!value.is_string()) return fail("String value required for has_key operator");
  const auto& key = value.get_ref<const std::string&>();
  // The key goes into the SQL text and not into a parameter, so it must pass the same check as the
  // names in a path.
  TRY_SYNC(validate_identifier(key));
  return fmt::format("({} ? '{}')", jsonb, key);
}

}  // namespace

Result<> validate_identifier(std::string_view identifier) {
  if (identifier.empty()) return fail("Empty identifier");
  for (auto rest = identifier; !rest.empty();) {
    // Takes one whole character at a time, so a letter of several bytes is judged as a letter.
    const auto c = text::pop_char(rest);
    if (!text::is_alphanumeric(c) && c != '-' && c != '_')
      return fail(fmt::format("Invalid characters in identifier: {}", identifier));
  }
  return ok;
}

Result<std::string> build_filter_condition(std::string_view fill_data, const JsonFilter& filter, pg::Params& params) {
  const auto* const op = std::ranges::find(operators, filter.op, &Operator::name);
  if (op == std::end(operators)) return fail("Invalid operator: " + filter.op);
  const auto jsonb = TRY_SYNC(path_expression(fill_data, filter.path));

  // A JSON null at the path counts as existing, because `->` gives it as a JSON value and not as
  // SQL NULL. The filter's value is ignored.
  if (op->test == Test::Exists) return fmt::format("({} IS NOT NULL)", jsonb);
  if (!filter.value) return fail(fmt::format("Value required for {} operator", op->name));
  if (op->test == Test::HasKey) return key_condition(jsonb, *filter.value);
  return value_condition(jsonb, *op, *filter.value, bind_value(*filter.value, params));
}

}  // namespace velunda::services::search_service
