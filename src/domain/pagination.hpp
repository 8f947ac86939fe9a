#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/record.hpp"

namespace velunda::domain {

template <class T>
struct ListResponse {
  std::vector<T> items;
};
template <class T>
VELUNDA_RECORD(ListResponse<T>, CamelCase, items);

template <class T>
struct PaginatedResponse {
  std::vector<T> items;
  std::int64_t total_count;
  std::int64_t limit;
  std::int64_t offset;
};
template <class T>
VELUNDA_RECORD(PaginatedResponse<T>, CamelCase, items, total_count, limit, offset);

// These two only document the query parameters; each listing reads a record of its own.
struct LimitOffsetParams {
  std::optional<std::int64_t> limit;
  std::optional<std::int64_t> offset;
};
VELUNDA_RECORD(LimitOffsetParams, CamelCase, limit, offset);

struct SortParams {
  std::optional<std::string> sort_by;
  std::optional<std::string> sort_order;
};
VELUNDA_RECORD(SortParams, CamelCase, sort_by, sort_order);

// The rows that a listing shows.
struct Page {
  std::int64_t limit;
  std::int64_t offset;

  // The limit is 20 unless given and is held within 1 to 100; the offset is not negative.
  static Page requested(std::optional<std::int64_t> limit, std::optional<std::int64_t> offset);

  // An offset past the end moves back to the last row.
  Page within(std::int64_t total_count) const;

  template <class T>
  PaginatedResponse<T> of(std::vector<T> items, std::int64_t total_count) const {
    return {std::move(items), total_count, limit, offset};
  }
};

struct SortColumn {
  std::string_view name;
  std::string_view column;
};

// The builders below join texts and check nothing: whatever comes from a request goes in as a parameter, or through
// a whitelist.

struct QueryBuilder {
  struct Filter {
    std::string condition;
    std::size_t next_index;
  };

  static std::string_view resolve_sort_column(std::optional<std::string_view> requested,
                                              std::span<const SortColumn> whitelist, std::string_view fallback);

  // The strips of `alias` that an account created or may read through a grant in `grant_table`. The caller binds
  // the account at `first_index` and the array of its groups after it.
  static Filter build_permission_filter(std::string_view alias, std::string_view key_column,
                                        std::string_view grant_table, std::size_t first_index);
};

// The count query and the data query of one listing. The data query takes the conditions' parameters followed by
// the limit and the offset.
class PaginatedQueryBuilder {
 public:
  explicit PaginatedQueryBuilder(std::size_t first_index) : param_index(first_index) {}

  // Every "{}" becomes the next placeholder, whose number is returned.
  std::size_t add_condition(std::string_view condition);
  void add_raw_condition(std::string_view condition);
  void set_sort(std::string_view column, std::string_view order);

  std::string build_data_sql(std::string_view select_list, std::string_view from_clause) const;
  std::string build_count_sql(std::string_view from_clause) const;

  std::size_t param_index;  // the next free placeholder

 private:
  std::vector<std::string> conditions_;
  std::string sort_column_;
  std::string sort_order_ = "DESC";
};

}  // namespace velunda::domain
