#pragma once

#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/tag.hpp"
#include "platform/pg/pg.hpp"

namespace velunda::services {

// By strip id, each list in name order. A strip without tags has no entry.
using TagsByStrip = std::unordered_map<std::string, std::vector<domain::Tag>>;

// The tags of any number of plans or fills, in one statement. The caller found the strips in its workspace.
Task<pg::Result<TagsByStrip>> fetch_tags_for_strips(pg::Executor& db, std::span<const std::string> strip_ids);

}  // namespace velunda::services
