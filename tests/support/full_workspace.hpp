#pragma once

#include <string>

#include "support/database.hpp"

namespace velunda::test {

// A workspace with one row in every table of workspace data. Each row has the workspace's id, which is returned, as
// its own, and "Confidential" as each of its texts.
std::string add_full_workspace(Connection& db);

}  // namespace velunda::test
