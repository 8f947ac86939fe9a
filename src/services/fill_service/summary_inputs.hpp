#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "domain/datom.hpp"
#include "domain/plan_structure.hpp"
#include "services/service_error.hpp"

// What a save reads to build its fill's structured summary. Each save would parse the same plan and a fill that only
// grows, so what was made of a file is kept with a digest of the bytes it was made of, and is used again only while
// the file still begins with exactly those bytes. Both block, and take the file errors of
// `StripService::read_strip_file_blocking`.
namespace velunda::services::fill_service {

ServiceResult<std::shared_ptr<const domain::PlanStructure>> plan_structure(std::string_view base_path,
                                                                           std::string_view path);

// The fill's datoms that `domain::filter_active_datoms` keeps, in file order: all that a summary looks at. A file
// that has grown is parsed only past the part seen before.
ServiceResult<std::vector<domain::Datom>> active_fill_datoms(std::string_view base_path, std::string_view path);

}  // namespace velunda::services::fill_service
