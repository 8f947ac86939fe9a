/*
 * Runs one chat turn as a loop between the model and the plan. Each round sends the conversation
 * with a prompt built from the current draft, applies the tool calls of the answer one after
 * another, and hands their results back to the conversation for the next round. The draft in the
 * ChatResult is the state that the rounds share: each successful call replaces it.
 */
#include "services/chat/turn.hpp"

#include "platform/async/runtime.hpp"
#include "platform/env.hpp"
#include "platform/http/client.hpp"
#include "platform/http/status.hpp"
#include "platform/json/write.hpp"
#include "platform/text/text.hpp"
#include "services/chat/operations.hpp"
#include "services/chat/system_prompt.hpp"

namespace velunda::services::chat {
namespace {

constexpr int max_model_calls = 10;
constexpr std::size_t max_recorded_result = 500;
constexpr auto longer_than_any_request = std::chrono::hours(24);

std::string url_of(const Conversation::Endpoint& endpoint) {
  // An empty variable counts as unset. One slash at the end is cut off, so that "host/" and
  // "/path" give "host/path".
  auto base = env::get_or(endpoint.base_url_variable, "");
  if (base.empty()) base = endpoint.base_url;
  if (base.ends_with('/')) base.pop_back();
  return base.append(endpoint.path);
}

Task<Result<ModelAnswer>> ask_model(Conversation& conversation, const Snapshot& snapshot) {
  const auto endpoint = conversation.endpoint();
  http::ClientRequest request{
      .method = "POST", .url = url_of(endpoint), .headers = endpoint.headers, .timeout = longer_than_any_request};
  request.headers.push_back({"content-type", "application/json"});
  // The lambda borrows the snapshot from the current draft, which is not replaced before this
  // answer has been read.
  request.body =
      co_await async::computing([&] { return json::to_string(conversation.request(build_system_prompt(snapshot))); });

  const auto response = co_await http::send(std::move(request));
  if (!response) co_return fail(fmt::format("{} API request failed: {}", endpoint.provider, response.error()));
  if (!response->ok())
    co_return fail(fmt::format("{} API error ({}): {}", endpoint.provider, http::status_line(response->status),
                               text::to_utf8_lossy(response->body)));

  co_return co_await async::computing_if_large(response->body.size(), [&]() -> Result<ModelAnswer> {
    const auto body = json::parse(response->body);
    if (!body) return fail(fmt::format("Failed to parse {} response: {}", endpoint.provider, body.error()));
    return conversation.add_answer(*body);
  });
}

Result<Edit> edit_for(const ToolCall& call, const Snapshot& snapshot) {
  const auto& operations = json::member(call.input, "operations");
  if (!operations.is_array()) return fail("missing operations array");
  return apply_operations(snapshot, operations.get_ref<const json::Value::array_t&>());
}

Result<ToolResult> apply_call(const ToolCall& call, ChatResult& turn) {
  const auto edit = edit_for(call, turn.draft->snapshot);
  // The model gets this error as a result and can try again, with the draft unchanged. If the plan
  // cannot be derived after the edit, however, the whole turn fails, and the transaction's id is
  // not recorded.
  if (!edit) return ToolResult{call.id, behind("Error", edit.error()), true};

  turn.draft = TRY_SYNC(turn.draft->with(edit->datoms) | or_fail("Re-derive failed"));
  turn.tx_ids.push_back(edit->tx_id);
  return ToolResult{call.id, fmt::format("Operations applied successfully. Transaction: {}\n\nUpdated snapshot:\n{}",
                                         edit->tx_id, json::to_pretty_string(turn.draft->snapshot))};
}

}  // namespace

Task<Result<ChatResult>> run_turn(Conversation& conversation, Draft::Shared draft) {
  ChatResult turn{.draft = std::move(draft)};
  for (int calls = 0; calls < max_model_calls; ++calls) {
    auto answer = TRY(co_await ask_model(conversation, turn.draft->snapshot));
    if (answer.tool_calls.empty()) {
      turn.message = std::move(answer.text);
      co_return turn;
    }

    std::vector<ToolResult> results;
    // In the order of the answer, since each call works on the draft that the one before it has
    // left.
    for (auto& call : answer.tool_calls) {
      auto result = TRY(co_await async::computing([&] { return apply_call(call, turn); }));
      // Input and name are moved out only after apply_call has read them. The record keeps at most
      // 500 bytes of the result, while the model gets all of it.
      turn.tool_calls.push_back({.input = std::move(call.input),
                                 .is_error = result.is_error,
                                 .name = std::move(call.name),
                                 .result = std::string(text::take_bytes(result.text, max_recorded_result))});
      results.push_back(std::move(result));
    }
    conversation.add_results(results);
  }
  // The tenth answer still asked for tools. Its edits are applied and kept, but the model is not
  // asked again and so never comments on them.
  turn.message = "Completed (reached max tool iterations)";
  co_return turn;
}

}  // namespace velunda::services::chat
