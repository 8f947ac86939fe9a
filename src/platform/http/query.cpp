/*
 * Fills a record from a query string through a table of known parameters, stopping at the first
 * error. Fields read before that error have already been written to the record.
 */
#include "platform/http/query.hpp"

#include <algorithm>
#include <bitset>

#include "platform/text/encoding.hpp"

namespace velunda::http::detail {

Result<> read_parameters(std::string_view query, std::span<const Parameter> known, void* record) {
  std::bitset<record::max_members> seen;
  for (const auto& [name, value] : text::form_decode(query)) {
    const auto parameter = std::ranges::find(known, name, &Parameter::name);
    // Unknown names are skipped before the duplicate check, so they may repeat; a known one may
    // not.
    if (parameter == known.end()) continue;
    if (seen[parameter - known.begin()]) return fail(record::duplicate_field(name));
    seen[parameter - known.begin()] = true;
    if (const auto read = parameter->read(value, record); !read) return fail(fmt::format("{}: {}", name, read.error()));
  }
  for (std::size_t i = 0; i < known.size(); ++i) {
    // Absent optional parameters leave their fields untouched; the first missing required one, in
    // table order, is reported.
    if (known[i].required && !seen[i]) return fail(record::missing_field(known[i].name));
  }
  return {};
}

}  // namespace velunda::http::detail
