#pragma once

#include <array>
#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>

#include "platform/json/fwd.hpp"
#include "platform/record_reading.hpp"
#include "platform/result.hpp"
#include "platform/time/timestamp.hpp"

// Reads the types that platform/json/write.hpp writes. A refusal begins with the path of the value at fault, as in
// "datoms[2].op: invalid type: null, expected a boolean". Nesting deeper than 128 is refused.
//
// A record is an object whose unknown members are skipped, or an array of its values in declared order. A member may
// be missing from the object if it is optional or `defaulted`, and from the array's end only if it is `defaulted`.
//
// A type takes a form of its own through a function beside it, which wins over a record description:
//
//   json::Status read_json(const json::Node& node, Money& money) { return node.parse(money, "a sum", Money::parse); }
namespace velunda::json {

using Status = Result<void, ReadError>;

// A value in the text being read. It and its views are valid only during the call that it is handed to.
class Node {
 public:
  template <class T>
  Status read(T& target) const;

  // Reads a string and hands it to `parser`, which returns a Result<T>.
  template <class T>
  Status parse(T& target, std::string_view expected, auto parser) const {
    auto parsed = parser(TRY_SYNC(string(expected)));
    if (!parsed) return refuse(parsed.error().message);
    target = *std::move(parsed);
    return {};
  }

  bool is_null() const;
  bool is_string() const;

  // `expected` ends the refusal of any other kind of value: "..., expected a UUID".
  Result<std::string_view, ReadError> string(std::string_view expected) const;

  std::unexpected<ReadError> refuse(std::string_view reason, ReadError::Kind kind = ReadError::Data) const;

  // The templates only make tables of these; the work is compiled once.
  using Reader = Status (*)(const Node& node, void* target);
  static Status read_document(std::string_view text, Reader reader, void* target);

 private:
  friend struct NodeAccess;

  struct MemberReader {
    std::string_view name;
    bool required;
    bool defaulted;
    Reader read;
  };

  template <class T, class Member>
  static Status read_member(const Node& node, void* record) {
    static_assert(!Member::options.flatten, "a flattened member can only be written");
    return node.read(static_cast<T*>(record)->*Member::field.pointer);
  }

  template <class T>
  static constexpr auto member_readers = [] {
    static_assert(record::size<T> <= record::max_members);
    std::array<MemberReader, record::size<T>> readers{};
    record::for_each_member<T>([&]<class Member>(Member) {
      readers[Member::index] = {Member::name, record::is_required<Member>, Member::options.defaulted,
                                &read_member<T, Member>};
    });
    return readers;
  }();

  template <class Vector>
  static Status read_element(const Node& node, void* vector) {
    typename Vector::value_type element{};
    Status status = node.read(element);
    static_cast<Vector*>(vector)->push_back(std::move(element));
    return status;
  }

  template <class Map>
  static Status read_entry(const Node& node, void* map) {
    return node.read((*static_cast<Map*>(map))[std::string(node.name_)] = typename Map::mapped_type{});
  }

  Status read_plain(bool& target) const;
  Status read_plain(double& target) const;
  Status read_plain(std::string& target) const;
  Status read_plain(Uuid& target) const;
  Status read_plain(Timestamp& target) const;
  Status read_plain(Value& target) const;
  Status read_plain(Raw& target) const;

  // An integer from `min` to `max`, in two's complement.
  Result<std::uint64_t, ReadError> integer(std::int64_t min, std::uint64_t max) const;

  Status read_elements(Reader reader, void* target) const;
  Status read_entries(Reader reader, void* target) const;
  Status read_record(std::string_view name, std::span<const MemberReader> members, void* target) const;

  std::array<std::uintptr_t, 2> element_{};  // the parser's handle, opaque so that its header stays out
  const Node* parent_ = nullptr;
  std::string_view name_;  // within a parent that is an object
  std::size_t index_ = 0;  // within a parent that is an array
};

template <class T>
Status Node::read(T& target) const {
  if constexpr (requires { read_plain(target); }) {
    return read_plain(target);
  } else if constexpr (requires { read_json(*this, target); }) {
    return read_json(*this, target);
  } else if constexpr (std::integral<T>) {
    target = static_cast<T>(TRY_SYNC(integer(std::numeric_limits<T>::min(), std::numeric_limits<T>::max())));
    return {};
  } else if constexpr (record::Enum<T>) {
    if (!is_string()) return refuse("expected value", ReadError::Syntax);
    return parse(target, "a word", record::read_word<T>);
  } else if constexpr (record::is_optional<T>) {
    target.reset();
    return is_null() ? Status() : read(target.emplace());
  } else if constexpr (record::is_vector<T>) {
    target.clear();
    return read_elements(&read_element<T>, &target);
  } else if constexpr (requires { typename T::mapped_type; }) {
    target.clear();
    return read_entries(&read_entry<T>, &target);
  } else {
    static_assert(record::Record<T>, "describe this type with VELUNDA_RECORD, or give it a read_json");
    return read_record(record::name<T>, member_readers<T>, &target);
  }
}

template <class T>
Result<T, ReadError> read(std::string_view text) {
  T value{};
  const Node::Reader reader = [](const Node& root, void* target) { return root.read(*static_cast<T*>(target)); };
  if (Status status = Node::read_document(text, reader, &value); !status) {
    return std::unexpected(std::move(status).error());
  }
  return Result<T, ReadError>(std::in_place, std::move(value));
}

}  // namespace velunda::json
