/*
 * Keeps a turn in the message form of Mistral's chat completions. The constructor takes over the
 * client's messages; then `request`, `add_answer` and `add_results` follow one another, an answer
 * and its tool results being appended to the same list, so that the next request carries the whole
 * exchange. The tool definition and the tool calls are translated between Mistral's form and the
 * shared one.
 */
#include "services/chat/conversation.hpp"
#include "services/chat/operations.hpp"

namespace velunda::services::chat {
namespace {

// The same definition under other names: the shared `input_schema` is sent as `parameters`.
json::Value tool_def_mistral() {
  auto tool = tool_def();
  return {{"type", "function"},
          {"function",
           {{"name", tool["name"]}, {"description", tool["description"]}, {"parameters", tool["input_schema"]}}}};
}

// The arguments usually come as JSON within a text.
json::Value input_of(const json::Value& function) {
  const auto text = json::string_at(function, "arguments");
  if (!text) return json::member(function, "arguments");
  // A text that is not JSON becomes an empty object, so one bad call does not fail the whole
  // answer.
  return json::parse(*text).value_or(json::Value::object());
}

ToolCall read_tool_call(const json::Value& call) {
  const auto& function = json::member(call, "function");
  return {.id = std::string(json::string_at(call, "id").value_or("")),
          .name = json::string_at(function, "name").value_or(""),
          .input = input_of(function)};
}

class MistralConversation : public Conversation {
 public:
  MistralConversation(std::string api_key, std::vector<json::Value> messages)
      : api_key_(std::move(api_key)), messages_(std::move(messages)) {
    // Members other than the role and the content are dropped and do not reach the API.
    for (auto& message : messages_)
      message = {{"role", json::member(message, "role")}, {"content", json::member(message, "content")}};
  }

  Endpoint endpoint() const override {
    return {.provider = "Mistral",
            .base_url_variable = "MISTRAL_BASE_URL",
            .base_url = "https://api.mistral.ai",
            .path = "/v1/chat/completions",
            .headers = {{"Authorization", "Bearer " + api_key_}}};
  }

  json::Value request(std::string system_prompt) const override {
    std::vector<json::Value> messages;
    // Put in front for each request and not kept in `messages_`, so the next one may bring another
    // prompt.
    messages.push_back({{"role", "system"}, {"content", std::move(system_prompt)}});
    messages.insert(messages.end(), messages_.begin(), messages_.end());
    return {{"model", "mistral-medium-latest"},
            {"max_tokens", max_tokens},
            {"tools", json::Value::array({tool_def_mistral()})},
            {"tool_choice", "auto"},
            {"messages", std::move(messages)}};
  }

  Result<ModelAnswer> add_answer(const json::Value& body) override {
    const auto& choices = json::member(body, "choices");
    if (!choices.is_array() || choices.empty()) return fail("Missing choices in Mistral response");
    // Kept whole, because the results appended next refer to the call ids in it.
    const auto& message = messages_.emplace_back(json::member(choices.front(), "message"));

    ModelAnswer answer{std::string(json::string_at(message, "content").value_or(""))};
    if (const auto& calls = json::member(message, "tool_calls"); calls.is_array())
      for (const auto& call : calls) answer.tool_calls.push_back(read_tool_call(call));
    return answer;
  }

  void add_results(std::span<const ToolResult> results) override {
    // `is_error` is not sent, so the text has to say that a call failed.
    for (const auto& result : results)
      messages_.push_back({{"role", "tool"}, {"tool_call_id", result.call_id}, {"content", result.text}});
  }

 private:
  std::string api_key_;
  std::vector<json::Value> messages_;
};

}  // namespace

std::unique_ptr<Conversation> chat_with_mistral(std::string api_key, std::vector<json::Value> messages) {
  return std::make_unique<MistralConversation>(std::move(api_key), std::move(messages));
}

}  // namespace velunda::services::chat
