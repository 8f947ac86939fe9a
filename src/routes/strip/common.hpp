#pragma once

#include <string>
#include <string_view>

#include "domain/strip.hpp"
#include "routes/prelude.hpp"
#include "routes/strip/strip.hpp"

namespace velunda::routes::strip {

http::Router source_routes();
http::Router datom_routes();
http::Router xml_routes();

// An id that names no fill is 404 to everybody, since the row is looked for before the right.
Task<AppResult<domain::StripWithSource>> find_readable_fill(pg::Transaction& tx, const WorkspaceUser& user,
                                                            std::string_view fill_id);

std::string plan_not_found(std::string_view plan_id);

// A fill has no file before its first save. Any other failure to read it must not pass for an empty fill.
template <class Datoms>
AppResult<Datoms> fill_content(services::ServiceResult<Datoms> read, std::string_view fill_id, Datoms none) {
  if (!read && read.error().is_file_missing()) return none;
  return std::move(read) | or_internal(fmt::format("Failed to read fill {}", fill_id));
}

// The members that `Record` names of a strip's summary. That is the client's own JSON, so they may not fit.
template <class Record>
Record read_summary(const domain::Strip& strip) {
  if (!strip.summary || !strip.summary->text.starts_with('{')) return {};
  return json::read<Record>(strip.summary->text).value_or(Record());
}

// Empty unless the summary has them as a string.
std::string highlights_of(const domain::Strip& fill);

std::size_t summary_size(const domain::Strip& strip);

}  // namespace velunda::routes::strip
