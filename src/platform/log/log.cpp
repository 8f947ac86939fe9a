#include "platform/log/log.hpp"

namespace velunda::log {

bool enabled(Level, const std::source_location&) { return false; }
void write(Level, const std::source_location&, std::string_view, std::span<const Field>) {}

}  // namespace velunda::log
