#include "services/permission_service/access_cache.hpp"

namespace velunda::services {
namespace {

using namespace std::chrono_literals;

// Any id of a request's path is asked about, so without this the number of entries would not bound their size.
constexpr std::size_t longest_strip_id = 255;

// The strip id is any text, so it comes last.
std::string key_of(const AccessCache::Question& question) {
  return fmt::format("{}:{}:{}:{}:{}", question.actor.account_id, question.actor.workspace_id, question.kind,
                     question.action, question.strip_id);
}

std::string account_tag(Uuid account_id) { return fmt::format("account:{}", account_id); }
std::string strip_tag(std::string_view strip_id) { return fmt::format("strip:{}", strip_id); }

}  // namespace

AccessCache::AccessCache(Clock clock) : answers_({.capacity = 50'000, .time_to_live = 300s, .clock = clock}) {}

std::optional<bool> AccessCache::get(const Question& question) { return answers_.get(key_of(question)); }

void AccessCache::insert(const Question& question, bool allowed, Answers::Ticket taken) {
  if (question.strip_id.size() > longest_strip_id) return;
  answers_.insert(key_of(question), allowed, taken,
                  {account_tag(question.actor.account_id), strip_tag(question.strip_id)});
}

void AccessCache::invalidate_account(Uuid account_id) { answers_.invalidate_tag(account_tag(account_id)); }

void AccessCache::invalidate_strip(std::string_view strip_id) { answers_.invalidate_tag(strip_tag(strip_id)); }

}  // namespace velunda::services
