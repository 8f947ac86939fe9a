#pragma once

#include "routes/module.hpp"

// Stores one edit of the plan editor.
namespace velunda::routes::plan_save {

http::Router routes();

}  // namespace velunda::routes::plan_save
