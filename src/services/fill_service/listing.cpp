/*
 * Lists the fills of a workspace page by page, with filters, sorting and tags. list() turns the
 * request into conditions and parameters, adds the actor's read access, counts the matches,
 * fetches one page and then loads the tags for all of its rows together. The count and the page
 * come from the same query builder and parameters, so the total fits the rows.
 */
#include "services/fill_service/listing.hpp"

#include <array>

#include "platform/pg/pg.hpp"
#include "platform/text/number.hpp"
#include "services/permission_service/permission_service.hpp"
#include "services/tag_service.hpp"

namespace velunda::services::fill_service {
namespace {

// Left joins, so that a fill stays in the list when its plan or its creator is not found. The
// account is there for the search by e-mail.
constexpr std::string_view source = R"(strips f LEFT JOIN strips p ON p.id = f.parent_id AND p.kind = 'plan'
    LEFT JOIN account a ON a.id = f.created_by)";

// A summary can be large, so only the two members that are shown leave the database.
constexpr std::string_view columns = R"(f.id, COALESCE(f.case_number, '') AS case_number, f.parent_id AS plan_id,
    COALESCE(p.name, 'Unknown Plan') AS plan_name, f.status, f.created_at::text, f.updated_at::text, f.last_submitted_at::text,
    CASE jsonb_typeof(f.summary->'highlights') WHEN 'string' THEN f.summary->>'highlights' ELSE '' END AS highlights,
    CASE jsonb_typeof(f.summary->'fields_remaining') WHEN 'number' THEN f.summary->>'fields_remaining' ELSE '' END AS remaining)";

struct FormFillRow {
  std::string id;
  std::string case_number;
  std::string plan_id;
  std::string plan_name;
  std::string status;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> last_submitted_at;
  std::string highlights;
  std::string remaining;
};
VELUNDA_RECORD(FormFillRow, SnakeCase, id, case_number, plan_id, plan_name, status, created_at, updated_at,
               last_submitted_at, highlights, remaining);

// The sort names a request may use, with their SQL. Any other name falls back to f.created_at, so
// no text of the request gets into the ORDER BY.
constexpr auto sort_columns = std::to_array<domain::SortColumn>({{"createdAt", "f.created_at"},
                                                                 {"updatedAt", "f.updated_at"},
                                                                 {"planName", "p.name"},
                                                                 {"status", "f.status"},
                                                                 {"lastSubmittedAt", "f.last_submitted_at"}});

domain::PaginatedQueryBuilder build_query(Uuid workspace_id, const Listing& listing, pg::Params& params) {
  domain::PaginatedQueryBuilder query(1);
  // Adds one value for each condition, however many placeholders that has: the search names its
  // pattern three times. Conditions and values must be added in the same order, or the numbers no
  // longer match.
  const auto where = [&](std::string_view condition, const auto& value) {
    query.add_condition(condition);
    params.add(value);
  };
  where("f.workspace_id = {} AND f.kind = 'fill' AND f.deleted_at IS NULL", workspace_id);
  query.add_raw_condition(listing.archived ? "f.archived_at IS NOT NULL" : "f.archived_at IS NULL");
  if (listing.plan_id) where("f.parent_id = {}", *listing.plan_id);
  if (listing.search)
    where("(p.name ILIKE {} OR a.email ILIKE {} OR f.case_number ILIKE {})", fmt::format("%{}%", *listing.search));
  // Finds the fills that carry all of the given tags. With two tags asked for, a fill that has one
  // of them counts 1, which is not 2, and drops out.
  if (!listing.tag_ids.empty())
    where("(SELECT COUNT(*) FROM strip_tags st WHERE st.strip_id = f.id AND st.tag_id = ANY({})) = cardinality({})",
          listing.tag_ids);

  // The id decides between equal values, such as many fills of one status. Without it their order
  // could change from one page to the next.
  query.set_sort(domain::QueryBuilder::resolve_sort_column(listing.sort_by, sort_columns, "f.created_at"),
                 listing.ascending ? "ASC, f.id" : "DESC, f.id");
  return query;
}

FormFill to_item(FormFillRow row, std::vector<domain::Tag> tags) {
  const auto remaining = text::parse_int<std::int64_t>(row.remaining);
  return {
      .id = std::move(row.id),
      .case_number = std::move(row.case_number),
      .plan_id = std::move(row.plan_id),
      .plan_name = std::move(row.plan_name),
      .status = std::move(row.status),
      .created_at = std::move(row.created_at),
      .updated_at = std::move(row.updated_at),
      .highlights_summary = std::move(row.highlights),
      .fields_remaining = remaining ? std::optional(static_cast<std::int32_t>(*remaining)) : std::nullopt,
      .tags = std::move(tags),
      .last_submitted_at = std::move(row.last_submitted_at),
  };
}

}  // namespace

Task<AppResult<domain::PaginatedResponse<FormFill>>> list(pg::Transaction& tx, domain::Actor actor,
                                                          const Listing& listing) {
  const auto readable =
      TRY(co_await PermissionService::fill_read_access_filter(tx, actor) | or_internal("Permission check failed"));
  pg::Params params;
  auto query = build_query(actor.workspace_id, listing, params);
  // Before the count, so that the total covers only what the actor may read, and after
  // build_query, whose parameters come first.
  readable.apply("f", query, params);

  const auto total = TRY(co_await tx.fetch_one<std::int64_t>(query.build_count_sql(source), params) |
                         or_internal("Count query error"));
  const auto page = listing.page.within(total);
  // Limit and offset follow all the parameters of the conditions, and so take the last two
  // placeholders.
  auto rows =
      TRY(co_await tx.fetch_all<FormFillRow>(query.build_data_sql(columns, source), params, page.limit, page.offset) |
          or_internal("Database error"));

  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.id);
  auto tags = TRY(co_await fetch_tags_for_strips(tx, ids) | or_internal("Failed to fetch tags"));

  std::vector<FormFill> items;
  for (auto& row : rows) {
    // Looked up while the row still has its id, which the next line moves away. A fill without
    // tags gets an empty list here.
    auto& own_tags = tags[row.id];
    items.push_back(to_item(std::move(row), std::move(own_tags)));
  }
  co_return page.of(std::move(items), total);
}

}  // namespace velunda::services::fill_service
