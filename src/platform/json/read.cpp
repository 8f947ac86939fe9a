/*
 * Reads JSON text into typed values by way of simdjson's document tree. The text is parsed with a
 * parser kept for each thread, and the root is handed to a reader function; from there a node
 * either stores a plain value or wraps its children in nodes of their own and passes them to the
 * next reader. Child nodes point to their parents on the call stack, which is how a refusal finds
 * its path. Nodes refer to the parser's memory, so the parser lives until the outermost reader
 * returns. The first refusal ends the read and can leave the target partly filled.
 */
#include "platform/json/read.hpp"

#include <bit>
#include <bitset>
#include <memory>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "platform/json/token.hpp"
#include "platform/json/write.hpp"
#include "platform/text/number.hpp"

namespace velunda::json {
namespace {

namespace dom = simdjson::dom;

constexpr std::size_t max_depth = 128;

// A parser needs some fifteen times the size of its text, and holds on to it.
constexpr std::size_t largest_kept_text = std::size_t{256} * 1024;

std::unexpected<ReadError> malformed(std::string message) {
  return std::unexpected(ReadError{ReadError::Syntax, std::move(message)});
}

std::string explain(simdjson::error_code code) {
  switch (code) {
    case simdjson::EMPTY: return "EOF while parsing a value";
    case simdjson::UNCLOSED_STRING: return "EOF while parsing a string";
    case simdjson::UNESCAPED_CHARS: return "control character found while parsing a string";
    case simdjson::STRING_ERROR: return "invalid escape";
    case simdjson::NUMBER_ERROR: return "invalid number";
    case simdjson::UTF8_ERROR: return "invalid UTF-8";
    case simdjson::T_ATOM_ERROR:
    case simdjson::F_ATOM_ERROR:
    case simdjson::N_ATOM_ERROR: return "expected true, false or null";
    case simdjson::TAPE_ERROR: return "a value, comma, colon or bracket is missing or out of place";
    default: return simdjson::error_message(code);
  }
}

bool is_oversized_integer(std::string_view token) {
  const std::string_view digits = token.substr(token.starts_with('-') ? 1 : 0);
  // The largest signed 64-bit integer has 19 digits, so anything shorter fits and skips the
  // parsing. "18446744073709551615" still fits the unsigned type; one more does not. A token with
  // a fraction or exponent fails the test for digits.
  return digits.size() >= 19 && digits.find_first_not_of("0123456789") == std::string_view::npos &&
         !text::parse_int<std::int64_t>(token) && !text::parse_int<std::uint64_t>(token);
}

// simdjson refuses integers beyond 64 bits, and leaves empty containers out of its count of the depth. This gives the
// former a fraction and measures the latter exactly.
Result<std::string, ReadError> adapt_to_parser(std::string_view text) {
  // "[18446744073709551616]" becomes "[18446744073709551616.0]", which simdjson reads as a double.
  // The loop relies on `first_token` taking at least one character from text that is not empty.
  std::string adapted;
  std::ptrdiff_t depth = 0;
  for (std::string_view token; !text.empty(); text.remove_prefix(token.size())) {
    token = detail::first_token(text);
    if (token == "]" || token == "}") --depth;
    // The depth is raised before the comparison, so the 128th open bracket passes and the 129th is
    // refused. It is signed because stray closing brackets can take it below zero, and
    // `cmp_greater` compares it correctly with the unsigned limit.
    if ((token == "[" || token == "{") && std::cmp_greater(++depth, max_depth)) {
      return malformed("recursion limit exceeded");
    }
    adapted += token;
    if (is_oversized_integer(token)) adapted += ".0";
  }
  return adapted;
}

// Borrows the thread's parser. A read within a read finds it gone and makes its own.
class Parser {
 public:
  Parser() : parser_(spare ? std::move(spare) : std::make_unique<dom::parser>()) {}
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
  // A parser that has grown past the limit is freed here instead of staying with the thread. After
  // a nested read the inner parser is put back first, and the outer one then replaces it unless it
  // is too large.
  ~Parser() {
    if (parser_->capacity() <= largest_kept_text) spare = std::move(parser_);
  }

  Result<dom::element, ReadError> parse(std::string_view text) {
    auto code = parse_within(text, max_depth);
    // Only these two errors can come from the parser's own limits, so ordinary text is never
    // rewritten. A number that is really malformed fails again on the second attempt.
    if (code == simdjson::NUMBER_ERROR || code == simdjson::DEPTH_ERROR) {
      const std::string adapted = TRY_SYNC(adapt_to_parser(text));
      // `adapt_to_parser` has already held the text to 128 levels; the extra one keeps simdjson
      // from refusing text of exactly that depth. The result does not refer to `adapted`, because
      // simdjson keeps its own copy of the strings.
      code = parse_within(adapted, max_depth + 1);
    }
    if (code != simdjson::SUCCESS) return malformed(explain(code));
    return root_;
  }

 private:
  simdjson::error_code parse_within(std::string_view text, std::size_t depth) {
    if (text.empty()) return simdjson::EMPTY;
    // Capacity grows by itself while parsing, but the depth has to be set. A parser put back after
    // a second attempt still has 129 and is returned to 128 here by the next read.
    if (parser_->max_depth() != depth) {
      if (const auto code = parser_->allocate(text.size(), depth)) return code;
    }
    return parser_->parse(text.data(), text.size()).get(root_);
  }

  static inline thread_local std::unique_ptr<dom::parser> spare;

  std::unique_ptr<dom::parser> parser_;
  dom::element root_;
};

Value to_value(dom::element element) {
  switch (element.type()) {
    case dom::element_type::OBJECT: {
      Value::object_t members;
      // A name that occurs twice keeps its last value.
      for (const auto [name, value] : dom::object(element)) members[std::string(name)] = to_value(value);
      return members;
    }
    case dom::element_type::ARRAY: {
      Value::array_t elements;
      for (const dom::element value : dom::array(element)) elements.push_back(to_value(value));
      return elements;
    }
    case dom::element_type::INT64:
    case dom::element_type::UINT64:
      // `is_uint64` also holds for a signed element that is not negative, so 5 is stored as
      // unsigned and only negative numbers as signed.
      return element.is_uint64() ? Value(std::uint64_t(element)) : Value(std::int64_t(element));
    case dom::element_type::DOUBLE: return double(element);
    case dom::element_type::STRING: return std::string_view(element);
    case dom::element_type::BOOL: return bool(element);
    default: return nullptr;
  }
}

std::string describe(dom::element element) {
  if (element.is_object()) return "map";
  if (element.is_array()) return "sequence";
  std::string spelled = to_string(to_value(element));
  switch (element.type()) {
    case dom::element_type::STRING: return "string " + spelled;
    case dom::element_type::BOOL: return fmt::format("boolean `{}`", spelled);
    case dom::element_type::DOUBLE: return fmt::format("floating point `{}`", spelled);
    case dom::element_type::NULL_VALUE: return spelled;
    default: return fmt::format("integer `{}`", spelled);
  }
}

}  // namespace

// The part of Node that speaks of the parser's types.
struct NodeAccess {
  using Members = std::span<const Node::MemberReader>;

  // `bit_cast` demands equal sizes and trivially copyable types, so a handle that no longer fits
  // the two words of `element_` stops the build.
  static dom::element element(const Node& node) { return std::bit_cast<dom::element>(node.element_); }

  static Node make(dom::element element, const Node* parent, std::string_view name, std::size_t index = 0) {
    Node node;
    node.element_ = std::bit_cast<decltype(node.element_)>(element);
    node.parent_ = parent;
    node.name_ = name;
    node.index_ = index;
    return node;
  }

  // Builds the path from the root down by recursing through the parents. For "datoms[2].op" the
  // root gives "", its member "datoms" gets no dot because nothing stands above it, the array adds
  // "[2]", and the last member adds ".op".
  static std::string path(const Node& node) {
    if (!node.parent_) return "";
    const std::string above = path(*node.parent_);
    if (element(*node.parent_).is_array()) return fmt::format("{}[{}]", above, node.index_);
    return fmt::format("{}{}{}", above, above.empty() ? "" : ".", node.name_);
  }

  static std::unexpected<ReadError> wrong_type(const Node& node, std::string_view expected) {
    return node.refuse(fmt::format("invalid type: {}, expected {}", describe(element(node)), expected));
  }

  template <class T>
  static Status get(const Node& node, T& target, std::string_view expected) {
    if (element(node).get(target) != simdjson::SUCCESS) return wrong_type(node, expected);
    return {};
  }

  static Status read_by_name(const Node& node, Members members, void* target) {
    std::bitset<record::max_members> seen;
    for (const auto [name, value] : dom::object(element(node))) {
      const auto member = std::ranges::find(members, name, &Node::MemberReader::name);
      if (member == members.end()) continue;
      // Applies to members that the record has; unknown ones were skipped above and may repeat.
      if (seen[member - members.begin()]) return node.refuse(record::duplicate_field(name));
      seen[member - members.begin()] = true;
      TRY_SYNC(member->read(make(value, &node, name), target));
    }
    // Runs after the whole object, as members may come in any order. A missing member that is not
    // required keeps the value that the target already had.
    for (std::size_t i = 0; i < members.size(); ++i) {
      if (members[i].required && !seen[i]) return node.refuse(record::missing_field(members[i].name));
    }
    return {};
  }

  static Status read_by_position(const Node& node, std::string_view name, Members members, void* target) {
    const dom::array values = element(node);
    const auto wrong_length = [&](std::size_t length, std::string_view advice) {
      return node.refuse(fmt::format("invalid length {}, expected {}struct {} with {} element{}", length, advice, name,
                                     members.size(), members.size() == 1 ? "" : "s"));
    };
    std::size_t index = 0;
    for (const dom::element value : values) {
      if (index == members.size()) return wrong_length(values.size(), "fewer elements in array: ");
      TRY_SYNC(members[index].read(make(value, &node, {}, index), target));
      ++index;
    }
    // With three members of which the last is defaulted, two values are accepted and one is
    // refused with "invalid length 1". Four are refused in the loop with "invalid length 4", after
    // the first three have been read.
    if (!std::ranges::all_of(members.subspan(index), &Node::MemberReader::defaulted)) return wrong_length(index, "");
    return {};
  }
};

Status Node::read_document(std::string_view text, Reader reader, void* target) {
  Parser parser;
  const dom::element root = TRY_SYNC(parser.parse(text));
  return reader(NodeAccess::make(root, nullptr, {}), target);
}

bool Node::is_null() const { return NodeAccess::element(*this).is_null(); }
bool Node::is_string() const { return NodeAccess::element(*this).is_string(); }

std::unexpected<ReadError> Node::refuse(std::string_view reason, ReadError::Kind kind) const {
  const std::string path = NodeAccess::path(*this);
  return std::unexpected(ReadError{kind, fmt::format("{}{}{}", path, path.empty() ? "" : ": ", reason)});
}

Result<std::string_view, ReadError> Node::string(std::string_view expected) const {
  std::string_view text;
  TRY_SYNC(NodeAccess::get(*this, text, expected));
  return text;
}

// A negative number comes back as its 64-bit two's complement, -1 as 2^64 - 1, and the caller's
// cast to the target type restores it. For a range of -128 to 127, 200 fails the first test for
// its size and the second for not being negative.
Result<std::uint64_t, ReadError> Node::integer(std::int64_t min, std::uint64_t max) const {
  const dom::element value = NodeAccess::element(*this);
  if (std::uint64_t number = 0; value.get(number) == simdjson::SUCCESS && number <= max) return number;
  if (std::int64_t number = 0; value.get(number) == simdjson::SUCCESS && number < 0 && number >= min) return number;

  // Names the type from its range: a maximum of 127 has 7 bits, plus one for the sign gives "i8",
  // while 255 with a minimum of 0 gives "u8".
  const std::string expected =
      min < 0 ? fmt::format("i{}", std::bit_width(max) + 1) : fmt::format("u{}", std::bit_width(max));
  // Integers beyond 64 bits end up here too, since they were given a fraction and are now doubles.
  if (!value.is_int64() && !value.is_uint64()) return NodeAccess::wrong_type(*this, expected);
  return refuse(fmt::format("invalid value: {}, expected {}", describe(value), expected));
}

Status Node::read_plain(bool& target) const { return NodeAccess::get(*this, target, "a boolean"); }
// Takes integers as well, because simdjson converts them when asked for a double.
Status Node::read_plain(double& target) const { return NodeAccess::get(*this, target, "f64"); }
Status Node::read_plain(Uuid& target) const { return parse(target, "a UUID string", record::read_uuid); }
Status Node::read_plain(Timestamp& target) const {
  return parse(target, "an RFC 3339 date and time", Timestamp::parse);
}

Status Node::read_plain(std::string& target) const {
  target = TRY_SYNC(string("a string"));
  return {};
}

Status Node::read_plain(Value& target) const {
  target = to_value(NodeAccess::element(*this));
  return {};
}

Status Node::read_plain(Raw& target) const {
  // The text is written anew from a `Value`, so spacing and the order of members are not those of
  // the source.
  target.text = to_string(to_value(NodeAccess::element(*this)));
  return {};
}

Status Node::read_elements(Reader reader, void* target) const {
  dom::array values;
  TRY_SYNC(NodeAccess::get(*this, values, "a sequence"));
  std::size_t index = 0;
  // `target` is the whole container, to which the reader appends; elements read before a refusal
  // stay in it.
  for (const dom::element value : values) TRY_SYNC(reader(NodeAccess::make(value, this, {}, index++), target));
  return {};
}

Status Node::read_entries(Reader reader, void* target) const {
  dom::object entries;
  TRY_SYNC(NodeAccess::get(*this, entries, "a map"));
  // Repeated names are allowed here, unlike in a record: the reader resets the entry before
  // filling it, so the last one counts.
  for (const auto [name, value] : entries) TRY_SYNC(reader(NodeAccess::make(value, this, name), target));
  return {};
}

Status Node::read_record(std::string_view name, std::span<const MemberReader> members, void* target) const {
  const dom::element value = NodeAccess::element(*this);
  if (value.is_object()) return NodeAccess::read_by_name(*this, members, target);
  if (value.is_array()) return NodeAccess::read_by_position(*this, name, members, target);
  return NodeAccess::wrong_type(*this, fmt::format("struct {}", name));
}

}  // namespace velunda::json
