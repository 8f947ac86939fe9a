#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/plan_structure.hpp"
#include "platform/record.hpp"
#include "platform/time/timestamp.hpp"

// A fill's answers laid out along its plan's sections. Every save stores it with the fill, and the export writes it
// as XML.
namespace velunda::domain {

// Its member in a fill row's `summary`.
inline constexpr std::string_view structured_xml_member = "structured_xml";

struct XmlFieldData {
  std::string id;  // of the fill field
  std::string plan_field_id;
  std::string label;
  std::string type;  // the kind of the value, not the field's input type
  std::string value;
  std::string tx;
};
VELUNDA_RECORD(XmlFieldData, CamelCase, id, plan_field_id, label, type, value, tx);

struct XmlInstanceData {
  std::string id;         // of the polyance
  std::size_t index = 0;  // from 1
  std::vector<XmlFieldData> fields;
};
VELUNDA_RECORD(XmlInstanceData, CamelCase, id, index, fields);

// A list is absent rather than empty. Only a repeating section has instances, and only another has fields.
struct XmlSectionData {
  std::string id;
  std::string label;
  bool repeating = false;
  std::optional<std::vector<XmlFieldData>> fields;
  std::optional<std::vector<XmlInstanceData>> instances;
  std::optional<std::vector<XmlSectionData>> subsections;
};
VELUNDA_RECORD(XmlSectionData, CamelCase, id, label, repeating, (fields, .omit_absent = true),
               (instances, .omit_absent = true), (subsections, .omit_absent = true));

struct StructuredXmlSummary {
  std::string plan_version;
  std::vector<XmlSectionData> sections;  // those under the root, whose own fields appear nowhere
};
VELUNDA_RECORD(StructuredXmlSummary, CamelCase, plan_version, sections);

// A stored summary is current as long as its version equals this text.
inline std::string plan_version(Timestamp plan_updated_at) { return plan_updated_at.to_rfc3339(); }

// Leaves out what does not fit the plan. Of several answers to one field, the later in the strip counts. U+0000
// becomes U+FFFD, so that the result can be stored as `jsonb`.
StructuredXmlSummary build_structured_xml(const PlanStructure& plan, std::span<const Datom> fill_datoms,
                                          std::string version);

}  // namespace velunda::domain
