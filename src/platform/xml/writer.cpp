/*
 * Appends indented XML elements to out_, escaping text and attribute values but writing names as
 * they are given, so a name must already be valid XML. The end tag of a text element follows its
 * text directly, since a line break there would become part of the content.
 */
#include "platform/xml/writer.hpp"

#include "platform/text/text.hpp"

namespace velunda::xml {
namespace {

// Empty for a character that stands for itself. U+FFFD may be a broken sequence, so it is written anew.
std::string_view substitute_for(char32_t c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    case '\t':
    case '\n':
    case '\r': return {};
    default: return c < ' ' || (c >= text::replacement_character && c <= 0xFFFF) ? "\uFFFD" : "";
  }
}

// Copies whole runs, not single characters: in "a<b" the "<" makes it write "a" and "&lt;", and
// the "b" follows after the loop.
void append_escaped(std::string& out, std::string_view rest) {
  const char* unwritten = rest.data();
  while (!rest.empty()) {
    const char* character = rest.data();
    const auto substitute = substitute_for(text::pop_char(rest));
    if (substitute.empty()) continue;
    out.append(unwritten, character).append(substitute);
    unwritten = rest.data();
  }
  out.append(unwritten, rest.data());
}

}  // namespace

void Writer::text_element(std::string_view name, Attributes attributes, std::string_view text) {
  start_tag(name, attributes, ">");
  append_escaped(out_, text);
  end_tag(name);
}

void Writer::new_line() { out_.append("\n").append(2 * depth_, ' '); }

void Writer::start_tag(std::string_view name, Attributes attributes, std::string_view closer) {
  new_line();
  out_.append("<").append(name);
  for (const Attribute& attribute : attributes) {
    // An attribute without a value is left out, while an empty value is still written.
    if (!attribute.value) continue;
    out_.append(" ").append(attribute.name).append("=\"");
    append_escaped(out_, *attribute.value);
    out_ += '"';
  }
  out_ += closer;
}

void Writer::end_tag(std::string_view name) { out_.append("</").append(name).append(">"); }

}  // namespace velunda::xml
