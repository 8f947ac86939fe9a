#pragma once

#include "routes/module.hpp"

// The assistant: an account edits one plan at a time in conversation with a language model. Its edits stay in memory
// until it saves them.
namespace velunda::routes::chat {

http::Router routes();

}  // namespace velunda::routes::chat
