#pragma once

// All that a user of the database needs.

#include "platform/pg/pool.hpp"  // IWYU pragma: export
