#pragma once

#include <string>
#include <vector>

#include "platform/async/task.hpp"
#include "services/chat/conversation.hpp"
#include "services/chat/draft.hpp"

namespace velunda::services::chat {

struct ToolCallRecord {
  json::Value input;
  bool is_error = false;
  json::Value name;
  std::string result;  // only its beginning
};
VELUNDA_RECORD(ToolCallRecord, CamelCase, input, is_error, name, result);

struct ChatResult {
  std::string message;
  Draft::Shared draft;  // with every edit of the turn
  std::vector<ToolCallRecord> tool_calls;
  std::vector<std::string> tx_ids;  // one for each tool call that succeeded
};

// Asks the model and applies its tool calls until it answers without one, ten times at most. A tool call that fails is
// reported to the model; a turn that fails loses all of its edits. Only the caller's time-out bounds it.
Task<Result<ChatResult>> run_turn(Conversation& conversation, Draft::Shared draft);

}  // namespace velunda::services::chat
