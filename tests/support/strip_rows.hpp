#pragma once

#include "support/database.hpp"

namespace velunda::test {

// A plan or fill with no file behind it, for tests that only need its row.
inline void add_strip_row(Connection& db, const std::string& id, const std::string& kind,
                          const std::string& workspace_id, const std::string& created_by) {
  db.exec(R"(WITH source AS (INSERT INTO strip_source (workspace_id, name, base_path)
                             VALUES ($3, gen_random_uuid(), '.') RETURNING id)
             INSERT INTO strips (id, kind, workspace_id, strip_source_id, path, created_by)
             SELECT $1, $2, $3, id, 'strip', $4 FROM source)",
          id, kind, workspace_id, created_by);
}

}  // namespace velunda::test
