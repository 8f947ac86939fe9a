#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/headers.hpp"
#include "platform/json/value.hpp"

namespace velunda::services::chat {

struct ToolCall {
  std::string id;
  json::Value name;  // only recorded, since there is one tool
  json::Value input;
};

struct ToolResult {
  std::string call_id;
  std::string text;
  bool is_error = false;
};

struct ModelAnswer {
  std::string text;
  std::vector<ToolCall> tool_calls;  // none in the last answer of a turn
};

// The messages of one turn, in the form that one provider's API takes. It sends nothing itself.
class Conversation {
 public:
  static constexpr int max_tokens = 4096;

  struct Endpoint {
    std::string_view provider;           // as failures name it
    std::string_view base_url_variable;  // takes the place of `base_url`
    std::string_view base_url;
    std::string_view path;
    std::vector<http::Header> headers;
  };

  virtual ~Conversation() = default;

  virtual Endpoint endpoint() const = 0;
  // The body of the next request.
  virtual json::Value request(std::string system_prompt) const = 0;
  // Reads the body of an answer, and keeps the model's message for the next request.
  virtual Result<ModelAnswer> add_answer(const json::Value& body) = 0;
  // One for each tool call of the last answer.
  virtual void add_results(std::span<const ToolResult> results) = 0;
};

// `messages` is the conversation so far, as the client keeps it.
std::unique_ptr<Conversation> chat_with_claude(std::string api_key, std::vector<json::Value> messages);
std::unique_ptr<Conversation> chat_with_mistral(std::string api_key, std::vector<json::Value> messages);

struct Provider {
  decltype(&chat_with_claude) begin;
  std::string api_key;
};

// MISTRAL_API_KEY, else ANTHROPIC_API_KEY, else the client's own key, which is taken for Mistral's. An empty key is
// none.
std::optional<Provider> resolve_llm_provider(std::optional<std::string> client_key = std::nullopt);

}  // namespace velunda::services::chat
