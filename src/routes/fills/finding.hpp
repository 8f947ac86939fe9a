#pragma once

#include "routes/module.hpp"

namespace velunda::routes::fills {

// The term search and the case lookup. Both find only what their caller may read, soft-deleted and archived fills
// included, and in both "%" and "_" are wildcards.
http::Router finding_routes();

}  // namespace velunda::routes::fills
