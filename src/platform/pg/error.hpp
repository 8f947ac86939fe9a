#pragma once

#include <string>

#include "platform/result.hpp"

namespace velunda::pg {

struct Error {
  std::string message;     // one line, without the server's DETAIL, which quotes rows
  std::string sqlstate;    // empty for a failure of the connection or of the client
  std::string constraint;  // the one that was violated, if any

  // What `fetch_one` fails with when there is no row.
  static Error row_not_found() {
    return {"no rows returned by a query that expected to return at least one row", "02000"};
  }

  bool is_row_not_found() const { return sqlstate == "02000"; }
  bool is_unique_violation() const { return sqlstate == "23505"; }
};

inline const std::string& format_as(const Error& error) { return error.message; }

template <class T = void>
using Result = velunda::Result<T, Error>;

}  // namespace velunda::pg
