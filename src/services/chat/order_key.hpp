#pragma once

#include <string>
#include <string_view>

namespace velunda::services::chat {

// The order key of a new last child among `count` siblings whose greatest key is `last`: "a" and the count if that
// sorts behind it, or else a key in the editor's characters that does.
std::string next_order_key(std::size_t count, std::string_view last);

}  // namespace velunda::services::chat
