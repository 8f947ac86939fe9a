/*
 * Reduces a statement's rows to its affected count, passing errors on.
 */
#include "platform/pg/executor.hpp"

namespace velunda::pg {

Task<Result<std::int64_t>> detail::count_affected(Task<Result<Rows>> answer) {
  const auto rows = TRY(co_await std::move(answer));
  co_return rows.affected();
}

}  // namespace velunda::pg
