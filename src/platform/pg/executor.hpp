#pragma once

#include <algorithm>

#include "platform/async/task.hpp"
#include "platform/pg/rows.hpp"
#include "platform/pg/statement.hpp"

namespace velunda::pg {

namespace detail {

Task<Result<std::int64_t>> count_affected(Task<Result<Rows>> answer);

template <class T>
Task<Result<std::vector<T>>> all_rows(Task<Result<Rows>> answer) {
  const auto rows = TRY(co_await std::move(answer));
  co_return decode<T>(rows, rows.size());
}

template <class T>
Task<Result<std::optional<T>>> first_row(Task<Result<Rows>> answer) {
  const auto rows = TRY(co_await std::move(answer));
  auto first = TRY(decode<T>(rows, std::min(rows.size(), 1)));
  if (first.empty()) co_return std::optional<T>();
  co_return std::optional<T>(std::in_place, std::move(first.front()));
}

template <class T>
Task<Result<T>> required_row(Task<Result<Rows>> answer) {
  const auto rows = TRY(co_await std::move(answer));
  if (rows.size() == 0) co_return std::unexpected(Error::row_not_found());
  auto first = TRY(decode<T>(rows, 1));
  co_return Result<T>(std::in_place, std::move(first.front()));
}

}  // namespace detail

// Whatever runs statements: a pool, one of its connections, or a transaction.
//
// Arguments fill $1, $2, ... with their own types (see codec.hpp and json.hpp), and are copied at the call. A row is
// read as a scalar (its first column), as a tuple or pair (by position), or as a record (by its members'
// identifiers; only a defaulted member may lack a column).
//
// Abandoning a caller cancels its statement. Outside a transaction it may have taken effect all the same.
class Executor {
 public:
  // Gives the number of rows affected.
  template <class... Args>
  Task<Result<std::int64_t>> execute(std::string_view sql, const Args&... args) {
    return detail::count_affected(run(Statement(sql, args...)));
  }

  // The first row; it is an error if there is none.
  template <class T, class... Args>
  Task<Result<T>> fetch_one(std::string_view sql, const Args&... args) {
    return detail::required_row<T>(run(Statement(sql, args...)));
  }

  template <class T, class... Args>
  Task<Result<std::optional<T>>> fetch_optional(std::string_view sql, const Args&... args) {
    return detail::first_row<T>(run(Statement(sql, args...)));
  }

  template <class T, class... Args>
  Task<Result<std::vector<T>>> fetch_all(std::string_view sql, const Args&... args) {
    return detail::all_rows<T>(run(Statement(sql, args...)));
  }

  // Any number of statements, without parameters.
  Task<Result<>> execute_script(std::string_view sql) { return run_script(std::string(sql)); }

 protected:
  Executor() = default;
  Executor(const Executor&) = default;
  Executor& operator=(const Executor&) = default;
  ~Executor() = default;

 private:
  virtual Task<Result<Rows>> run(Statement statement) = 0;
  virtual Task<Result<>> run_script(std::string sql) = 0;
};

}  // namespace velunda::pg
