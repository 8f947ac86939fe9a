/*
 * Serves a fill as an XML download and a plan's structure as an XSD. Both handlers check rights
 * and read rows in a transaction, commit it, and then read strip files and build the document
 * outside it. The export uses the structured summary stored with the fill, and derives it again
 * from the datoms of both strips when it is absent or belongs to another plan version. Heavy steps
 * pass through computing_if_large together with a byte count that stands for the work.
 */
#include "platform/async/runtime.hpp"
#include "routes/strip/common.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/strip_service.hpp"
#include "services/xml_export/xml_export.hpp"

namespace velunda::routes::strip {
namespace {

namespace xml_export = services::xml_export;
using domain::StripKind;
using domain::StripWithSource;
using domain::StructuredXmlSummary;
using services::StripService;

struct StoredSummary {
  // Left empty, it makes export_fill_xml derive the structure from the datoms instead.
  std::optional<StructuredXmlSummary> structured;
};
VELUNDA_RECORD(StoredSummary, SnakeCase, (structured, .name = domain::structured_xml_member));

std::size_t file_size(const StripWithSource& strip) { return static_cast<std::size_t>(strip.size_bytes); }

Task<std::optional<StripWithSource>> find_plan(pg::Transaction& tx, Uuid workspace_id, std::string_view plan_id) {
  // The result is inspected here and not passed through TRY, so a failed lookup counts as having
  // no plan and does not end the export by itself.
  auto plan = co_await tx.attempt(
      [&] { return StripService::get_strip_with_source(tx, plan_id, workspace_id, StripKind::Plan); });
  if (plan) co_return *std::move(plan);
  if (!plan.error().is_row_missing())
    log::warn("Failed to fetch plan updated_at for staleness check: {}", plan.error().detail);
  co_return std::nullopt;
}

Task<AppResult<StripService::Datoms>> read_plan(const StripWithSource& plan) {
  co_return co_await StripService::read_strip_file(plan.source_base_path, plan.strip.path) |
      or_not_found(plan_not_found(plan.strip.id));
}

Task<AppResult<StructuredXmlSummary>> derive_structured_xml(const StripWithSource& fill, const StripWithSource& plan) {
  auto plan_datoms = TRY(co_await read_plan(plan));
  auto fill_datoms = TRY(fill_content(co_await StripService::read_strip_file(fill.source_base_path, fill.strip.path),
                                      fill.strip.id, StripService::Datoms()));
  // Both strips are parsed inside the closure, so their sizes are added to weigh the work.
  co_return co_await async::computing_if_large(file_size(plan) + file_size(fill), [&] {
    const auto datoms = std::move(fill_datoms);  // so that they are also freed off the loop
    // The version comes from the same plan_version(updated_at) that export_fill_xml compares a
    // stored summary with, so the two must change together.
    return domain::build_structured_xml(domain::parse_plan_structure(std::move(plan_datoms)), datoms,
                                        domain::plan_version(plan.strip.updated_at));
  });
}

std::string download_name(const domain::Strip& fill) {
  // A fill without highlights is named by its id: fill f1 gives a name that starts with f1-fill-
  // and ends with the current date and .xml.
  const auto highlights = highlights_of(fill);
  return fmt::format("{}-fill-{}.xml", highlights.empty() ? fill.id : xml_export::sanitize_filename(highlights),
                     Timestamp::now().calendar().date_text());
}

AppResult<http::Response> as_download(const domain::Strip& fill, StructuredXmlSummary summary, bool stale) {
  auto response = http::content(
      "application/xml",
      xml_export::serialize_to_xml(summary, fill.id, fill.parent_id.value_or(""), Timestamp::now().to_rfc3339()));
  auto disposition = fmt::format(R"(attachment; filename="{}")", download_name(fill));
  // The name is built from stored text, so it is tested as a header value before it is added; a
  // name that fails ends the request with an internal error.
  if (!http::is_header_value(disposition)) return internal_error("Response build failed: invalid file name");
  response.headers.add("content-disposition", std::move(disposition));
  // Tells the client that the stored summary was out of date; the document sent along has been
  // rebuilt from the current plan.
  if (stale) response.headers.add("x-plan-version-stale", "true");
  return response;
}

// The summary that the last save stored spares reading both strips, unless the plan has changed since.
Task<AppResult<http::Response>> export_fill_xml(AppState& state, WorkspaceUser user, Path<std::string> fill_id,
                                                Query<XmlExportQuery>) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  const auto fill = TRY(co_await find_readable_fill(tx, user, *fill_id));
  const auto plan_id = fill.strip.parent_id.value_or("");
  const auto plan = co_await find_plan(tx, user.workspace_id, plan_id);
  // Nothing below needs the database, so the transaction is not held open while summaries are
  // parsed and files are read.
  TRY(co_await tx.commit());

  auto summary = co_await async::computing_if_large(summary_size(fill.strip),
                                                    [&] { return read_summary<StoredSummary>(fill.strip).structured; });
  // A summary made for version v1 is stale once the plan is at v2. With no stored summary at all
  // this stays false, so the document is derived but not marked as stale.
  const bool stale = summary && summary->plan_version != (plan ? domain::plan_version(plan->strip.updated_at) : "");
  if (!summary || stale) {
    if (!plan) co_return not_found(plan_not_found(plan_id));
    summary = TRY(co_await derive_structured_xml(fill, *plan));
  }
  // Titles and labels are the plan's, so even an empty fill can make a large document.
  const auto size = summary_size(fill.strip) + file_size(fill) + (plan ? file_size(*plan) : 0);
  // The closure borrows locals by reference, which holds because the call is awaited before this
  // function returns.
  co_return co_await async::computing_if_large(size,
                                               [&] { return as_download(fill.strip, *std::move(summary), stale); });
}

Task<AppResult<http::Response>> get_plan_xsd(AppState& state, WorkspaceUser user, Path<std::string> plan_id,
                                             Query<XmlExportQuery>) {
  auto tx = TRY(co_await begin_with_rls(state.db, user.workspace_id));
  // Asked before the lookup, the reverse of find_readable_fill, so a refused caller gets the
  // answer of the permission check.
  TRY(co_await services::PermissionService::require(tx, user, *plan_id, services::PlanAction::Read));
  auto found = co_await StripService::get_strip_with_source(tx, *plan_id, user.workspace_id, StripKind::Plan);
  // Only a missing row becomes not found; other errors pass unchanged through the TRY below.
  if (!found && found.error().is_row_missing()) co_return not_found(plan_not_found(*plan_id));
  const auto plan = TRY(std::move(found));
  TRY(co_await tx.commit());

  auto datoms = TRY(co_await read_plan(plan));
  auto schema = co_await async::computing_if_large(file_size(plan), [&] {
    return xml_export::generate_xsd(domain::parse_plan_structure(std::move(datoms)),
                                    plan.strip.name.value_or("Unnamed Plan"),
                                    domain::plan_version(plan.strip.updated_at));
  });
  co_return http::content("application/xml", std::move(schema));
}

}  // namespace

http::Router xml_routes() {
  return http::Router()
      .get("/api/fills/:fill_id/xml", export_fill_xml)
      .get("/api/plans/:plan_id/schema.xsd", get_plan_xsd);
}

}  // namespace velunda::routes::strip
