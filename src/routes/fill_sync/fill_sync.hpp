#pragma once

#include "routes/module.hpp"

// The server-sent events that show each save and submission of a fill to those who have it open.
namespace velunda::routes::fill_sync {

// Checks the session itself, and has no time-out.
http::Router routes();

}  // namespace velunda::routes::fill_sync
