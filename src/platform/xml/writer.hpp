#pragma once

#include <concepts>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace velunda::xml {

struct Attribute {
  std::string_view name;
  std::optional<std::string_view> value;  // without one, the attribute is left out
};

using Attributes = std::initializer_list<Attribute>;

// Writes an XML 1.0 document in UTF-8: the declaration, then one tag a line, indented by two spaces a level, and no
// line end after the last.
//
//   xml::Writer out;
//   out.element("list", {{"id", id}}, [&] { out.text_element("item", {}, name); });
//   return std::move(out).finish();
//
// Names are written as they are. Texts and attribute values may hold anything: & < > " ' are escaped, and broken
// UTF-8 and the characters that XML forbids become U+FFFD.
class Writer {
 public:
  // A start tag, whatever `write_children` writes, and an end tag.
  void element(std::string_view name, Attributes attributes, std::invocable auto&& write_children) {
    start_tag(name, attributes, ">");
    ++depth_;
    write_children();
    --depth_;
    new_line();
    end_tag(name);
  }

  // <name>text</name>
  void text_element(std::string_view name, Attributes attributes, std::string_view text);

  // <name/>
  void empty_element(std::string_view name, Attributes attributes) { start_tag(name, attributes, "/>"); }

  std::string finish() && { return std::move(out_); }

 private:
  void new_line();
  void start_tag(std::string_view name, Attributes attributes, std::string_view closer);
  void end_tag(std::string_view name);

  std::string out_ = R"(<?xml version="1.0" encoding="UTF-8"?>)";
  std::size_t depth_ = 0;
};

}  // namespace velunda::xml
