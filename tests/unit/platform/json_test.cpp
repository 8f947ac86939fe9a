/*
 * Pins down what the JSON reader accepts, how it words a refusal and what the writer produces,
 * together with the query reader that uses the same record descriptions. `reread` parses a text as
 * a given type and writes the result back, so one expected string covers either the canonical
 * output or the refusal. The records declared between the tests bring in the features of a
 * description: renaming, defaults, omission, flattening and a hand-written form that replaces it.
 */
#include <limits>
#include <map>

#include <gtest/gtest.h>

#include "platform/http/query.hpp"
#include "platform/json/read.hpp"
#include "platform/json/value.hpp"
#include "platform/json/write.hpp"

namespace velunda {
namespace {

using Case = std::pair<std::string, std::string>;

constexpr std::string_view an_id = "67e55044-10b1-426f-9247-bb680e5fe0c8";

enum class Colour { Red, Green };
VELUNDA_ENUM(Colour, {Red, "red"}, {Green, "green"});

struct Line {
  std::string item_name;
  std::optional<std::int32_t> count;
  bool urgent = true;
};
// `count` is optional without `.omit_absent`, so an absent one reads as empty and is written as
// null. `urgent` falls back to true, and `item_name` has to be given.
VELUNDA_RECORD(Line, CamelCase, item_name, count, (urgent, .defaulted = true));

struct Order {
  std::vector<Line> lines;
  std::optional<Colour> colour;
  std::optional<Uuid> id;
  std::optional<Timestamp> at;
  std::optional<json::Value> extra;
  std::optional<std::map<std::string, double>> prices;
};
// Only `lines` is required. The other members leave no trace in the output when absent, and null
// counts as absent, even for `extra`, whose type could hold a JSON null.
VELUNDA_RECORD(Order, SnakeCase, lines, (colour, .name = "color", .omit_absent = true), (id, .omit_absent = true),
               (at, .omit_absent = true), (extra, .omit_absent = true), (prices, .omit_absent = true));

// What a text reads as, written again, or the refusal.
template <class T>
std::string reread(std::string_view text) {
  const auto value = json::read<T>(text);
  if (value) return json::to_string(*value);
  return fmt::format("{} {}", value.error().kind == json::ReadError::Syntax ? "SYNTAX" : "DATA", value.error());
}

TEST(Json, RecordsKeepEveryKindOfMemberInDeclaredOrder) {
  const std::string text = R"({"lines":[{"itemName":"å","count":-2147483648,"urgent":false}],"color":"green",)"
                           R"("id":"67e55044-10b1-426f-9247-bb680e5fe0c8","at":"2026-03-14T10:00:00.120Z",)"
                           R"("extra":{"a":[1,null]},"prices":{"x":1.5,"y":2.0}})";
  EXPECT_EQ(reread<Order>(text), text);
  // Unknown keys are skipped, even when they repeat or hold a number too large for 64 bits.
  EXPECT_EQ(reread<Order>(R"({"other":1,"other":99999999999999999999,"extra":null,"lines":[]})"), R"({"lines":[]})");
  for (const auto* form : {R"({"item\u004eame":"a"})", R"({"count":null,"itemName":"a"})", R"(["a",null])"}) {
    EXPECT_EQ(reread<Line>(form), R"({"itemName":"a","count":null,"urgent":true})") << form;
  }
}

TEST(Json, RefusalsNameThePathAndTheFault) {
  // The path leads to the fault, with elements counted from 0. In an array, unlike in an object,
  // an absent `count` is refused: ["a"] has length 1, while ["a",null] is accepted above. Several
  // texts lack `lines` as well, but a bad value is met during reading and so is reported before
  // the absent field.
  for (const auto& [text, refusal] : std::vector<Case>{
           {R"({})", "DATA missing field `lines`"},
           {R"("x")", R"(DATA invalid type: string "x", expected struct Order)"},
           {R"({"lines":{}})", "DATA lines: invalid type: map, expected a sequence"},
           {R"({"lines":[],"id":null,"id":null})", "DATA duplicate field `id`"},
           {R"({"lines":[["a",1],{"item_name":"b"}]})", "DATA lines[1]: missing field `itemName`"},
           {R"({"lines":[{"itemName":null}]})", "DATA lines[0].itemName: invalid type: null, expected a string"},
           {R"({"lines":[{"urgent":null}]})", "DATA lines[0].urgent: invalid type: null, expected a boolean"},
           {R"({"lines":[["a",30.0]]})", "DATA lines[0][1]: invalid type: floating point `30.0`, expected i32"},
           {R"({"lines":[["a",2147483648]]})", "DATA lines[0][1]: invalid value: integer `2147483648`, expected i32"},
           {R"({"lines":[["a"]]})", "DATA lines[0]: invalid length 1, expected struct Line with 3 elements"},
           {R"({"lines":[["a",1,true,0]]})",
            "DATA lines[0]: invalid length 4, expected fewer elements in array: struct Line with 3 elements"},
           {R"({"color":"Red"})", "DATA color: unknown variant `Red`, expected `red` or `green`"},
           {R"({"color":0})", "SYNTAX color: expected value"},
           {R"({"at":"2026-02-30T00:00:00Z"})", "DATA at: input is out of range"},
           {R"({"prices":{"x":true}})", "DATA prices.x: invalid type: boolean `true`, expected f64"},
       }) {
    EXPECT_EQ(reread<Order>(text), refusal) << text;
  }
  // Both values lie one below the smallest that their type can hold.
  EXPECT_EQ(reread<std::uint64_t>("-1"), "DATA invalid value: integer `-1`, expected u64");
  EXPECT_EQ(reread<std::int8_t>("-129"), "DATA invalid value: integer `-129`, expected i8");
}

TEST(Json, MalformedTextIsASyntaxError) {
  // Numbers can fail here too: 01 has a leading zero and 1e999 overflows a double. So do unpaired
  // surrogates, a raw line break inside a string and bytes that are not UTF-8.
  for (const std::string_view text :
       {"", " ", "{", "[1,]", "{} x", "1 2", "01", "1e999", "nul", "\"\xff\"", "\"a\nb\"", R"("\ud800")", R"("\udc00")",
        "[099999999999999999999]", "[99999999999999999999,\"\\", "]]99999999999999999999"}) {
    EXPECT_TRUE(reread<json::Value>(text).starts_with("SYNTAX")) << text;
  }
}

TEST(Json, NestingEndsAt128) {
  for (const std::string core : {"[]", "[1]", "{}"}) {
    const auto nested = [&](std::size_t depth) {
      // The core is a level of its own, so depth - 1 brackets around it make exactly `depth`
      // levels.
      return std::string(depth - 1, '[') + core + std::string(depth - 1, ']');
    };
    EXPECT_EQ(reread<json::Value>(nested(128)), nested(128));
    EXPECT_EQ(reread<json::Value>(nested(129)), "SYNTAX recursion limit exceeded");
    // A recursive reader without a limit could exhaust the stack at this depth.
    EXPECT_EQ(reread<json::Value>(nested(200'000)), "SYNTAX recursion limit exceeded");
  }
}

TEST(Json, FreeFormValuesHaveOneCanonicalText) {
  // Keys come out sorted and the last duplicate wins, so b is 3. Integers stay exact up to the
  // limits of 64 bits; one step further, 18446744073709551616 becomes a double. 1e2 is written as
  // 100.0, which keeps it a floating point number when it is read again.
  for (const auto& [text, canonical] : std::vector<Case>{
           {R"( {"b":1, "é":0, "a":2, "b":3} )", R"({"a":2,"b":3,"é":0})"},
           {"[18446744073709551615,-9223372036854775808]", "[18446744073709551615,-9223372036854775808]"},
           {R"([18446744073709551616,-9223372036854775809,"99999999999999999999"])",
            R"([1.8446744073709552e19,-9.223372036854776e18,"99999999999999999999"])"},
           {"100000000000000000000000", "1e23"},
           {"[1e2,1.50,1E-7,0.0]", "[100.0,1.5,1e-7,0.0]"},
           {R"("\/\u0000\u001f\b\u007f\ud83d\ude00")", "\"/\\u0000\\u001f\\b\x7f😀\""},
       }) {
    EXPECT_EQ(reread<json::Value>(text), canonical);
  }
}

TEST(Json, StringsAreEscapedAndRepairedAtAnyOffset) {
  for (const auto& [raw, written] : std::vector<Case>{
           {"\"", "\\\""}, {"\\", "\\\\"}, {"\x1f", "\\u001f"}, {"é\n", "é\\n"}, {"é\xff\t", "é\uFFFD\\t"}}) {
    // Moves the raw piece through positions 0 to 19 while the padding stays 19 characters in all,
    // so an escape that worked only at some positions would show.
    for (std::size_t offset = 0; offset < 20; ++offset) {
      const std::string before(offset, '#');
      const std::string after(19 - offset, ' ');
      EXPECT_EQ(json::to_string(before + raw + after), '"' + before + written + after + '"');
    }
  }
}

// Travels as a JSON text inside a string, so reading it starts a read within a read.
struct Packed {
  Line line;
};
// By this description a value would be written as {"line":{...}}. The two functions below replace
// that form in both directions.
VELUNDA_RECORD(Packed, CamelCase, line);

// Encodes twice: a count of 1 becomes the text 1, which is then written as the string "1".
void write_json(std::string& out, const Packed& packed) { json::write(out, json::to_string(packed.line.count)); }

json::Status read_json(const json::Node& node, Packed& packed) {
  return node.parse(packed.line.count, "a packed count", json::read<int>);
}

TEST(Json, ATypesOwnFormWinsOverItsDescription) {
  EXPECT_EQ(reread<std::vector<Packed>>(R"(["1","22"])"), R"(["1","22"])");
  EXPECT_EQ(reread<std::vector<Packed>>(R"(["1",2])"), "DATA [1]: invalid type: integer `2`, expected a packed count");
}

struct Priced {
  Line line;
  // JSON has no infinity, so this default is written as null.
  double price = std::numeric_limits<double>::infinity();
  json::Raw notes{R"({"z": [ ], "a": "x, \"{"})"};
};
VELUNDA_RECORD(Priced, CamelCase, (line, .flatten = true), price, notes);

TEST(Json, PrettyTextHoldsFlattenedAndRawMembers) {
  // The raw text is indented afresh but keeps its keys in their order, z before a. The quote and
  // the brace inside its string must not be taken for structure.
  EXPECT_EQ(json::to_pretty_string(std::vector<Priced>(1)), R"([
  {
    "itemName": "",
    "count": null,
    "urgent": true,
    "price": null,
    "notes": {
      "z": [],
      "a": "x, \"{"
    }
  }
])");
  EXPECT_EQ(json::to_string(json::OrderedValue{{"z", 1}, {"a", 2}}), R"({"z":1,"a":2})");
}

TEST(Json, AccessorsTolerateAnyShape) {
  const json::Value value{{"id", *Uuid::parse(an_id)},
                          {"colour", std::optional(Colour::Green)},
                          {"inner", {{"small", -1}, {"huge", ~0ULL}, {"flag", false}}}};
  const json::Value& inner = json::member(value, "inner");
  EXPECT_EQ(json::string_at(value, "id"), an_id);
  EXPECT_EQ(json::string_at(value, "colour"), "green");
  // A number is not turned into a string, and below, a string asked for a member gives nothing
  // instead of failing.
  EXPECT_FALSE(json::string_at(inner, "small"));
  EXPECT_FALSE(json::string_at(json::member(value, "id"), "flag"));
}

struct Search {
  std::string q;
  std::optional<Uuid> workspace_id;
  std::int64_t limit = 20;
  std::optional<bool> exact;
  std::optional<Colour> colour;
};
// A defaulted `limit` is still written, as 20; the members with `.omit_absent` disappear when they
// are empty.
VELUNDA_RECORD(Search, CamelCase, q, (workspace_id, .omit_absent = true), (limit, .defaulted = true),
               (exact, .omit_absent = true), (colour, .omit_absent = true));

TEST(Query, ReadsARecordOrNamesTheParameterAtFault) {
  // In the first query + is a space and %26 an ampersand within the value, and the unknown x may
  // repeat. In the second, %71 is q, which has no = and so reads as empty. An empty `limit` is a
  // fault and does not stand for the default.
  for (const auto& [query, outcome] : std::vector<Case>{
           {"q=a+b%26%C3%A5&x=1&x=2", R"({"q":"a b&å","limit":20})"},
           {"%71&limit=-5&exact=false&colour=red", R"({"q":"","limit":-5,"exact":false,"colour":"red"})"},
           {"Q=a", "missing field `q`"},
           {"q=a&q=a", "duplicate field `q`"},
           {"q=a&limit=", "limit: cannot parse integer from empty string"},
           {"q=a&exact=1", "exact: provided string was not `true` or `false`"},
           {"q=a&workspaceId=",
            "workspaceId: UUID parsing failed: invalid length: expected 32 hexadecimal digits, found 0"},
       }) {
    const auto search = http::read_query<Search>(query);
    EXPECT_EQ(search ? json::to_string(*search) : search.error().message, outcome);
  }
}

}  // namespace
}  // namespace velunda
