#pragma once

#include <string>
#include <string_view>

#include "domain/plan_structure.hpp"
#include "domain/structured_summary.hpp"

// The XML document of a fill, and the XML Schema of the documents of a plan. Outside systems read both, so their
// bytes are part of the API.
namespace velunda::services::xml_export {

std::string serialize_to_xml(const domain::StructuredXmlSummary& summary, std::string_view fill_id,
                             std::string_view plan_id, std::string_view exported_at);

std::string generate_xsd(const domain::PlanStructure& plan, std::string_view plan_name, std::string_view plan_version);

// The runs of letters and digits of any script, in lower case and joined by "-". May be empty.
std::string sanitize_filename(std::string_view name);

}  // namespace velunda::services::xml_export
