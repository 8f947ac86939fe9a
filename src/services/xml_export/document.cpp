/*
 * Writes a structured fill as an XML document and turns free text into a filename stem. The
 * document is produced from the top down: each element writes its children inside its own
 * callback, and sections call themselves for their subsections. Items appear in the order in which
 * the summary lists them.
 */
#include "platform/text/text.hpp"
#include "platform/xml/writer.hpp"
#include "services/xml_export/xml_export.hpp"

namespace velunda::services::xml_export {
namespace {

// Treats an absent list as an empty one. The span points into the given vector, which must outlive
// it.
template <class T>
std::span<const T> listed(const std::optional<std::vector<T>>& list) {
  return list ? *list : std::span<const T>();
}

void write_field(xml::Writer& out, const domain::XmlFieldData& field) {
  out.text_element("field",
                   {{"id", field.id},
                    {"planFieldId", field.plan_field_id},
                    {"label", field.label},
                    {"type", field.type},
                    {"tx", field.tx}},
                   field.value);
}

void write_instance(xml::Writer& out, const domain::XmlInstanceData& instance) {
  out.element("instance", {{"id", instance.id}, {"index", std::to_string(instance.index)}}, [&] {
    for (const auto& field : instance.fields) write_field(out, field);
  });
}

void write_section(xml::Writer& out, const domain::XmlSectionData& section) {
  // A section that does not repeat passes no value here, not the text "false".
  const auto repeating = section.repeating ? std::optional("true") : std::nullopt;
  out.element("section", {{"id", section.id}, {"label", section.label}, {"repeating", repeating}}, [&] {
    for (const auto& field : listed(section.fields)) write_field(out, field);
    for (const auto& instance : listed(section.instances)) write_instance(out, instance);
    for (const auto& subsection : listed(section.subsections)) write_section(out, subsection);
  });
}

}  // namespace

std::string serialize_to_xml(const domain::StructuredXmlSummary& summary, std::string_view fill_id,
                             std::string_view plan_id, std::string_view exported_at) {
  xml::Writer out;
  const xml::Attributes attributes = {
      {"id", fill_id}, {"planId", plan_id}, {"planVersion", summary.plan_version}, {"exportedAt", exported_at}};
  out.element("fill", attributes, [&] {
    for (const auto& section : summary.sections) write_section(out, section);
  });
  return std::move(out).finish();
}

std::string sanitize_filename(std::string_view name) {
  const std::string lower = text::to_lower(name);
  std::string stem;
  // Each run of other characters becomes one hyphen, and none is put at the start: "Q3  Report
  // (v2)!" gives "q3-report-v2".
  for (std::string_view rest = lower; !rest.empty();) {
    const char* character = rest.data();
    if (text::is_alphanumeric(text::pop_char(rest))) {
      // `pop_char` has moved `rest` forward, so the bytes between the two pointers are the whole
      // character, however many it takes.
      stem.append(character, rest.data());
    } else if (!stem.empty() && !stem.ends_with('-')) {
      stem += '-';
    }
  }
  // One removal is enough, as two hyphens never stand together. A name without letters or digits
  // gives an empty stem, which the caller has to expect.
  if (stem.ends_with('-')) stem.pop_back();
  return stem;
}

}  // namespace velunda::services::xml_export
