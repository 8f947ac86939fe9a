/*
 * Fetches the tags of many strips through one join and groups the rows by strip id; the rows
 * arrive in name order, so appending keeps each list sorted.
 */
#include "services/tag_service.hpp"

namespace velunda::services {

Task<pg::Result<TagsByStrip>> fetch_tags_for_strips(pg::Executor& db, std::span<const std::string> strip_ids) {
  TagsByStrip tags;
  // No ids, no round trip.
  if (strip_ids.empty()) co_return tags;

  using Link = std::tuple<std::string, std::string, std::string, std::string>;
  auto links = TRY(co_await db.fetch_all<Link>(
      R"(SELECT st.strip_id, t.id, t.name, t.color FROM strip_tags st JOIN tags t ON t.id = st.tag_id
         WHERE st.strip_id = ANY($1) ORDER BY t.name)",
      strip_ids));
  for (auto& [strip_id, id, name, color] : links)
    tags[strip_id].push_back({std::move(id), std::move(name), std::move(color)});
  co_return tags;
}

}  // namespace velunda::services
