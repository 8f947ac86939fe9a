/*
 * Builds the XML Schema for the documents of a plan by walking the plan's sections and fields.
 * generate_xsd opens the root, write_fill_type goes through the top sections, and
 * write_xsd_section calls itself for subsections, with fields as the leaves. The helpers share one
 * xml::Writer and nest their callbacks just as the elements nest, so the order of the calls is the
 * order of the output.
 */
#include <fmt/core.h>

#include "platform/xml/writer.hpp"
#include "services/xml_export/xml_export.hpp"

namespace velunda::services::xml_export {
namespace {

using domain::PlanField;
using domain::PlanSection;
using domain::PlanStructure;

// An input type without a case here, the empty one included, becomes xs:string. "integer" shares
// xs:decimal with "number", so the schema admits 1.5 for both.
std::string_view input_type_to_xsd(std::string_view input_type) {
  if (input_type == "number" || input_type == "integer") return "xs:decimal";
  if (input_type == "date") return "xs:date";
  if (input_type == "time") return "xs:time";
  if (input_type == "datetime") return "xs:dateTime";
  if (input_type == "checkbox") return "xs:boolean";
  return "xs:string";
}

void write_documentation(xml::Writer& out, std::string_view text) {
  out.element("xs:annotation", {}, [&] { out.text_element("xs:documentation", {}, text); });
}

void write_xsd_attribute(xml::Writer& out, std::string_view name, std::string_view type = "xs:string") {
  out.empty_element("xs:attribute", {{"name", name}, {"type", type}, {"use", "required"}});
}

// With minOccurs 0, a document that leaves out a field, an instance or a section still matches the
// schema.
void write_optional_element(xml::Writer& out, std::string_view name, bool repeats, auto write_content) {
  out.element("xs:element", {{"name", name}, {"minOccurs", "0"}, {"maxOccurs", repeats ? "unbounded" : "1"}},
              write_content);
}

// In XML Schema a simple type cannot carry attributes. An element with both text and attributes
// therefore needs a complexType whose simpleContent extends the base type of the text.
void write_field_type(xml::Writer& out, std::string_view base) {
  out.element("xs:complexType", {}, [&] {
    out.element("xs:simpleContent", {}, [&] {
      out.element("xs:extension", {{"base", base}}, [&] {
        for (const auto* name : {"id", "planFieldId", "label", "type", "tx"}) write_xsd_attribute(out, name);
      });
    });
  });
}

void write_xsd_field(xml::Writer& out, const PlanField& field) {
  write_optional_element(out, "field", false, [&] {
    write_documentation(out, field.label);
    write_field_type(out, input_type_to_xsd(field.input_type));
  });
}

void write_xsd_fields(xml::Writer& out, const PlanStructure& plan, const PlanSection& section) {
  for (const auto id : plan.field_ids(section.id)) write_xsd_field(out, plan.fields.at(id));
}

void write_xsd_instance(xml::Writer& out, const PlanStructure& plan, const PlanSection& section) {
  write_optional_element(out, "instance", true, [&] {
    out.element("xs:complexType", {}, [&] {
      out.element("xs:sequence", {}, [&] { write_xsd_fields(out, plan, section); });
      write_xsd_attribute(out, "id");
      write_xsd_attribute(out, "index", "xs:integer");
    });
  });
}

void write_xsd_section(xml::Writer& out, const PlanStructure& plan, const PlanSection& section, std::size_t depth) {
  // The fields of a repeating section move down into "instance" elements, while its subsections
  // stay direct children of the section and follow the instances.
  const auto write_children = [&] {
    section.repeating ? write_xsd_instance(out, plan, section) : write_xsd_fields(out, plan, section);
    for (const auto* child : plan.subsections(section.id, depth)) write_xsd_section(out, plan, *child, depth + 1);
  };
  write_optional_element(out, "section", section.repeating, [&] {
    // XML Schema wants the annotation ahead of the type, and within a complexType the sequence
    // ahead of the attributes.
    write_documentation(out, section.title);
    out.element("xs:complexType", {}, [&] {
      out.element("xs:sequence", {}, write_children);
      write_xsd_attribute(out, "id");
      write_xsd_attribute(out, "label");
      // No "use" is given, so the attribute is optional, but where it appears its value must be
      // true.
      if (section.repeating)
        out.empty_element("xs:attribute", {{"name", "repeating"}, {"type", "xs:boolean"}, {"fixed", "true"}});
    });
  });
}

void write_fill_type(xml::Writer& out, const PlanStructure& plan) {
  out.element("xs:complexType", {}, [&] {
    out.element("xs:sequence", {}, [&] {
      // Depth counts from 1 for the children of a top section and grows by one with each level of
      // the recursion.
      for (const auto* section : plan.top_sections()) write_xsd_section(out, plan, *section, 1);
    });
    write_xsd_attribute(out, "id");
    write_xsd_attribute(out, "planId");
    write_xsd_attribute(out, "planVersion", "xs:dateTime");
    write_xsd_attribute(out, "exportedAt", "xs:dateTime");
  });
}

}  // namespace

std::string generate_xsd(const PlanStructure& plan, std::string_view plan_name, std::string_view plan_version) {
  xml::Writer out;
  out.element("xs:schema", {{"xmlns:xs", "http://www.w3.org/2001/XMLSchema"}}, [&] {
    write_documentation(out, fmt::format(R"(Schema for plan "{}" (version: {}))", plan_name, plan_version));
    out.element("xs:element", {{"name", "fill"}}, [&] { write_fill_type(out, plan); });
  });
  return std::move(out).finish();
}

}  // namespace velunda::services::xml_export
