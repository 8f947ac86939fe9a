#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "domain/rbac/policy.hpp"
#include "platform/cache/cache.hpp"

namespace velunda::services {

// The answers of access decisions, refusals included.
class AccessCache {
  using Answers = Cache<std::string, bool>;

 public:
  // `kind` belongs to it since ids of the other kind are answered for as well, and differently.
  struct Question {
    domain::Actor actor;
    std::string_view kind;
    std::string_view action;
    std::string_view strip_id;
  };

  explicit AccessCache(Clock clock = {});

  std::optional<bool> get(const Question& question);

  // Take the ticket before reading anything that the answer rests on: an answer older than an invalidation is dropped.
  Answers::Ticket ticket() const { return answers_.ticket(); }
  void insert(const Question& question, bool allowed, Answers::Ticket taken);

  void invalidate_account(Uuid account_id);
  void invalidate_strip(std::string_view strip_id);
  void clear() { answers_.clear(); }

 private:
  Answers answers_;
};

}  // namespace velunda::services
