/*
 * Parses, normalises and writes the tagged text that is a datom value's whole state.
 * `from_tagged_string` finds the tag, keeps free text as it stands and sends other payloads
 * through `canonical_payload`, which parses and rewrites them. Equality compares texts, so each
 * way of building a value must end in the canonical spelling.
 */
#include "domain/datom_value.hpp"

#include <algorithm>
#include <array>

#include "domain/decimal.hpp"
#include "platform/json/value.hpp"
#include "platform/json/write.hpp"
#include "platform/text/number.hpp"
#include "platform/time/timestamp.hpp"
#include "platform/uuid.hpp"

namespace velunda::domain {
namespace {

// In the order of the kinds.
constexpr std::array<std::string_view, DatomValue::Null + 1> tags{
    "s:", "i:", "f:", "dec:", "b:", "d:", "t:", "dt:", "m:", "u:", "e:", "o:", "j:", "n:"};

using Payload = Result<std::string, ParseError>;

std::unexpected<ParseError> refuse(ParseError::Kind kind, std::string detail) {
  return std::unexpected(ParseError{kind, std::move(detail)});
}

// Parses first, then writes the parsed value back, which gives different spellings of one value
// the same text. `write` may be a function or a member function, hence `std::invoke`. On failure
// only the message is kept, under the given kind.
template <class T, class E>
Payload rewritten(const Result<T, E>& parsed, auto write, ParseError::Kind failure) {
  if (!parsed) return refuse(failure, parsed.error().message);
  return std::invoke(write, *parsed);
}

Payload canonical_boolean(std::string_view payload) {
  if (payload == "true" || payload == "false") return std::string(payload);
  return refuse(ParseError::InvalidTag, fmt::format("Invalid boolean value: {}", payload));
}

// The first colon splits currency from amount, so a further colon lands in the amount and is
// refused. The currency is kept unchecked, while the amount is rewritten: "EUR:+1.50" becomes
// "EUR:1.50".
Payload canonical_money(std::string_view payload) {
  const auto colon = payload.find(':');
  if (colon == std::string_view::npos)
    return refuse(ParseError::Money, fmt::format("Expected format 'currency:amount', got: {}", payload));
  const auto amount = Decimal::parse(payload.substr(colon + 1));
  if (!amount) return refuse(ParseError::Money, fmt::format("Invalid amount: {}", payload.substr(colon + 1)));
  return fmt::format("{}:{}", payload.substr(0, colon), amount->to_string());
}

// For every payload that is not taken as it stands.
Payload canonical_payload(DatomValue::Kind kind, std::string_view payload) {
  switch (kind) {
    case DatomValue::Integer:
      return rewritten(text::parse_int<std::int64_t>(payload), json::to_string<std::int64_t>, ParseError::Integer);
    case DatomValue::Float: return rewritten(text::parse_double(payload), text::format_double, ParseError::Float);
    case DatomValue::Decimal: return rewritten(Decimal::parse(payload), &Decimal::to_string, ParseError::Decimal);
    case DatomValue::Boolean: return canonical_boolean(payload);
    case DatomValue::Date:
      return rewritten(CalendarTime::parse_date(payload), &CalendarTime::date_text, ParseError::Date);
    case DatomValue::Time:
      return rewritten(CalendarTime::parse_time(payload), &CalendarTime::time_text, ParseError::Time);
    case DatomValue::DateTime:
      return rewritten(Timestamp::parse_extended(payload), &Timestamp::to_rfc3339, ParseError::DateTime);
    case DatomValue::Money: return canonical_money(payload);
    case DatomValue::Uuid: return rewritten(Uuid::parse(payload), &Uuid::to_string, ParseError::Uuid);
    // Only an empty reference gets here, as `from_tagged_string` accepts the others itself.
    case DatomValue::EntityRef: return refuse(ParseError::EntityId, "Empty entity ID");
    case DatomValue::Json: return rewritten(json::parse(payload), json::to_string<json::Value>, ParseError::Json);
    // String, OptionValue and Null are dealt with before the call. A new kind needs a case here or
    // an early return there.
    default: std::unreachable();
  }
}

// Having no default lets the compiler warn when a new kind lacks its heading.
std::string_view heading(ParseError::Kind kind) {
  switch (kind) {
    case ParseError::InvalidTag: return "Invalid tag format";
    case ParseError::Integer: return "Failed to parse integer";
    case ParseError::Float: return "Failed to parse float";
    case ParseError::Decimal: return "Failed to parse decimal";
    case ParseError::Uuid: return "Failed to parse UUID";
    case ParseError::Date: return "Failed to parse date";
    case ParseError::Time: return "Failed to parse time";
    case ParseError::DateTime: return "Failed to parse datetime";
    case ParseError::Json: return "Failed to parse JSON";
    case ParseError::EntityId: return "Failed to parse entity ID";
    case ParseError::Money: return "Invalid money format";
  }
  std::unreachable();
}

}  // namespace

// Lets fmt print the error, for example "Invalid money format: Invalid amount: x". The refused
// `text` is left out.
std::string format_as(const ParseError& error) { return fmt::format("{}: {}", heading(error.kind), error.detail); }

// The payload is trusted to be canonical already; nothing is checked here.
DatomValue::DatomValue(Kind kind, std::string_view canonical_payload) : tagged_(tags[kind]), kind_(kind) {
  tagged_ += canonical_payload;
}

DatomValue DatomValue::integer(std::int64_t number) { return {Integer, std::to_string(number)}; }

// Uses the same writer as the parsing path, so that a computed and a parsed float compare equal.
DatomValue DatomValue::floating(double number) { return {Float, text::format_double(number)}; }

Result<DatomValue, ParseError> DatomValue::from_tagged_string(std::string text) {
  // Both the bare letter and the full tag mean Null.
  if (text == "n" || text == "n:") return DatomValue();
  // The first letters are compared at once, so that only a likely tag costs a call.
  const auto* tag = std::ranges::find_if(
      tags, [&](std::string_view known) { return text.starts_with(known.front()) && text.starts_with(known); });
  // The position in `tags` is the kind, so the two lists must stay in step. Without a match it is
  // one past Null, which the next line catches before the kind is used.
  const auto kind = static_cast<Kind>(tag - tags.begin());
  // Null takes no payload, so "n:abc" becomes the String "s:n:abc".
  if (tag == tags.end() || kind == Null) return string(text);

  const auto payload = std::string_view(text).substr(tag->size());
  // These payloads need no rewriting, so the text is moved in whole, tag included.
  if (kind == String || kind == OptionValue || (kind == EntityRef && !payload.empty()))
    return DatomValue(std::move(text), kind);

  // For example, "dec:+1.50" has the payload "+1.50", is rewritten to "1.50" and is stored as
  // "dec:1.50".
  auto canonical = canonical_payload(kind, payload);
  if (canonical) return DatomValue(kind, *canonical);
  // The full text goes along with the error, because `text` was taken by value and the caller may
  // no longer have it. `payload` points into it and must not be used after the move.
  canonical.error().text = std::move(text);
  return std::unexpected(std::move(canonical).error());
}

std::optional<bool> DatomValue::as_boolean() const {
  // Comparing with one word is enough: `boolean` and `canonical_boolean` let in only "true" and
  // "false".
  return payload_of(Boolean).transform([](std::string_view word) { return word == "true"; });
}

}  // namespace velunda::domain
