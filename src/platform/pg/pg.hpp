#pragma once

// All that a user of the database needs.

#include "platform/pg/json.hpp"  // IWYU pragma: export
#include "platform/pg/pool.hpp"  // IWYU pragma: export
