/*
 * Holds a conversation with Anthropic's Messages API. The message history is the shared state:
 * request() sends all of it, add_answer() appends the model's turn, and add_results() appends the
 * outcome of the tool calls found in that turn. The API keeps no history between requests, so
 * these must alternate in that order.
 */
#include <fmt/format.h>

#include "services/chat/conversation.hpp"
#include "services/chat/operations.hpp"

namespace velunda::services::chat {
namespace {

class AnthropicConversation : public Conversation {
 public:
  AnthropicConversation(std::string api_key, std::vector<json::Value> messages)
      : api_key_(std::move(api_key)), messages_(std::move(messages)) {}

  Endpoint endpoint() const override {
    return {.provider = "Anthropic",
            .base_url_variable = "ANTHROPIC_BASE_URL",
            .base_url = "https://api.anthropic.com",
            .path = "/v1/messages",
            .headers = {{"x-api-key", api_key_}, {"anthropic-version", "2023-06-01"}}};
  }

  json::Value request(std::string system_prompt) const override {
    return {{"model", "claude-sonnet-4-20250514"},
            {"max_tokens", max_tokens},
            {"system", std::move(system_prompt)},
            {"tools", json::Value::array({tool_def()})},
            {"messages", messages_}};
  }

  Result<ModelAnswer> add_answer(const json::Value& body) override {
    const auto& content = json::member(body, "content");
    // Checked before the history is touched, so a malformed answer leaves the conversation as it
    // was.
    if (!content.is_array()) return fail("Missing content in Anthropic response");
    // The content is kept whole, tool calls included, because later tool results refer to their
    // ids.
    messages_.push_back({{"role", "assistant"}, {"content", content}});

    std::vector<std::string_view> texts;
    std::vector<ToolCall> calls;
    for (const auto& block : content) {
      // A block without a type matches neither case below, but still stays in the history.
      const auto type = json::string_at(block, "type");
      if (const auto text = json::string_at(block, "text"); text && type == "text") texts.push_back(*text);
      if (type == "tool_use")
        calls.push_back({.id = std::string(json::string_at(block, "id").value_or("")),
                         .name = json::member(block, "name"),
                         .input = json::member(block, "input")});
    }
    // Text blocks "a" and "b" become two lines. The views point into body, so they are joined
    // before returning.
    return ModelAnswer{fmt::to_string(fmt::join(texts, "\n")), std::move(calls)};
  }

  void add_results(std::span<const ToolResult> results) override {
    auto blocks = json::Value::array();
    for (const auto& [call_id, text, is_error] : results)
      blocks.push_back({{"type", "tool_result"}, {"tool_use_id", call_id}, {"content", text}, {"is_error", is_error}});
    // The API expects tool results in a user message, and all of them go into this one.
    messages_.push_back({{"role", "user"}, {"content", std::move(blocks)}});
  }

 private:
  std::string api_key_;
  std::vector<json::Value> messages_;
};

}  // namespace

std::unique_ptr<Conversation> chat_with_claude(std::string api_key, std::vector<json::Value> messages) {
  return std::make_unique<AnthropicConversation>(std::move(api_key), std::move(messages));
}

}  // namespace velunda::services::chat
