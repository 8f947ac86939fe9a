#pragma once

#include <string>

namespace velunda::services::chat {

struct Snapshot;

// The model's instructions, followed by the plan as it stands.
std::string build_system_prompt(const Snapshot& snapshot);

}  // namespace velunda::services::chat
