#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/result.hpp"

namespace velunda::domain {

struct ParseError {
  enum Kind { InvalidTag, Integer, Float, Decimal, Uuid, Date, Time, DateTime, Json, EntityId, Money };

  Kind kind;
  std::string detail;
  std::string text;  // all that was refused, for a caller that keeps it as a String
};

std::string format_as(const ParseError& error);

// A typed value. It is held as its canonical tagged text ("i:42"), the form that strips and the API both carry, so
// two values are equal exactly when their texts are.
class DatomValue {
 public:
  enum Kind : std::uint8_t {
    String,       // s:any text
    Integer,      // i:-42
    Float,        // f:0.00000015     the shortest digits, never an exponent
    Decimal,      // dec:1.50         96 bits and up to 28 places, which are kept
    Boolean,      // b:true
    Date,         // d:2026-01-15
    Time,         // t:14:30:00
    DateTime,     // dt:2026-01-15T14:30:00.500+00:00
    Money,        // m:EUR:1.50
    Uuid,         // u:6fa459ea-ee8a-3ca4-894e-db77e160355e
    EntityRef,    // e:another entity's id
    OptionValue,  // o:any text
    Json,         // j:{"a":1}        compact, members sorted
    Null,         // n:
  };

  DatomValue() = default;

  static DatomValue string(std::string_view text) { return {String, text}; }
  static DatomValue integer(std::int64_t number);
  static DatomValue floating(double number);
  static DatomValue boolean(bool truth) { return {Boolean, truth ? "true" : "false"}; }
  // `id` is not empty.
  static DatomValue entity_ref(std::string_view id) { return {EntityRef, id}; }

  // Text without a known tag is a String of all of it; a known tag with a payload that does not fit is an error.
  static Result<DatomValue, ParseError> from_tagged_string(std::string text);

  const std::string& to_tagged_string() const& { return tagged_; }
  std::string to_tagged_string() && { return std::move(tagged_); }

  Kind kind() const { return kind_; }
  // What follows the tag and its colon.
  std::string_view payload() const { return std::string_view(tagged_).substr(tagged_.find(':') + 1); }

  // Nothing for a value of any other kind.
  std::optional<std::string_view> as_string() const { return payload_of(String); }
  std::optional<std::string_view> as_entity_ref() const { return payload_of(EntityRef); }
  std::optional<bool> as_boolean() const;

  bool operator==(const DatomValue&) const = default;

 private:
  DatomValue(Kind kind, std::string_view canonical_payload);
  DatomValue(std::string canonical_text, Kind kind) : tagged_(std::move(canonical_text)), kind_(kind) {}

  std::optional<std::string_view> payload_of(Kind kind) const {
    return kind == kind_ ? std::optional(payload()) : std::nullopt;
  }

  std::string tagged_ = "n:";
  Kind kind_ = Null;
};

}  // namespace velunda::domain
