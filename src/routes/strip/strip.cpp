/*
 * Finds a fill for the routes over plans and fills, tying it to the caller's workspace and to the
 * right to read it, and reads small facts from a strip's stored summary. The source, datom and XML
 * routes are merged into one router that shares a body limit.
 */
#include "routes/strip/common.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/strip_service.hpp"

namespace velunda::routes::strip {
namespace {

struct Highlights {
  std::string highlights;
};
VELUNDA_RECORD(Highlights, SnakeCase, highlights);

}  // namespace

Task<AppResult<domain::StripWithSource>> find_readable_fill(pg::Transaction& tx, const WorkspaceUser& user,
                                                            std::string_view fill_id) {
  auto fill = TRY(co_await services::StripService::get_fill_with_source(tx, fill_id, user.workspace_id) |
                  or_not_found(fmt::format("Fill {} not found", fill_id)));
  // Asked after the lookup, so a fill that the workspace does not have is answered as not found
  // first.
  TRY(co_await services::PermissionService::require(tx, user, fill_id, services::FillAction::Read));
  co_return fill;
}

std::string plan_not_found(std::string_view plan_id) { return fmt::format("Plan {} not found", plan_id); }

std::string highlights_of(const domain::Strip& fill) { return read_summary<Highlights>(fill).highlights; }

std::size_t summary_size(const domain::Strip& strip) { return strip.summary ? strip.summary->text.size() : 0; }

http::Router strip_routes() {
  return http::Router().merge(source_routes()).merge(datom_routes()).merge(xml_routes()).limit_body(small_body_limit);
}

}  // namespace velunda::routes::strip
