#include "services/webhook_service/delivery_turn.hpp"

#include <algorithm>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>

#include "utils/rls.hpp"

namespace velunda::services::webhook_service {
namespace {

using FillKey = std::pair<Uuid, std::string>;

class Shares {
 public:
  explicit Shares(std::size_t pool_size)
      : process_(std::max(pool_size * 3 / 4, 1UZ)), per_workspace_(std::max(pool_size / 2, 1UZ)) {}

  async::Semaphore& of_process() { return process_; }

  async::Semaphore& of_workspace(Uuid id) {
    const std::scoped_lock lock(mutex_);
    return workspaces_.try_emplace(id, per_workspace_).first->second;
  }

  // A fill has a queue for as long as somebody stands in it.
  std::shared_ptr<async::Mutex> open_queue(FillKey fill) {
    const std::scoped_lock lock(mutex_);
    std::erase_if(fills_, [](const auto& entry) { return entry.second.expired(); });
    auto& known = fills_[std::move(fill)];
    auto queue = known.lock();
    if (!queue) known = queue = std::make_shared<async::Mutex>();
    return queue;
  }

  std::shared_ptr<async::Mutex> find_queue(const FillKey& fill) {
    const std::scoped_lock lock(mutex_);
    const auto known = fills_.find(fill);
    return known != fills_.end() ? known->second.lock() : nullptr;
  }

 private:
  async::Semaphore process_;
  std::size_t per_workspace_;
  std::mutex mutex_;
  std::unordered_map<Uuid, async::Semaphore> workspaces_;  // those that have ever delivered
  std::map<FillKey, std::weak_ptr<async::Mutex>> fills_;
};

Shares* shares = nullptr;  // never destroyed, like the loops that use it

// A forecast: the submission reads the webhooks again once it holds the fill.
Task<pg::Result<bool>> will_deliver(pg::Pool& pool, Uuid workspace_id, std::string_view fill_id) {
  auto tx = TRY(co_await begin_with_rls(pool, workspace_id));
  // A plan's id may spell its UUID in any form; each of them holds the same digits in a row.
  co_return co_await tx.committing().fetch_one<bool>(
      R"(SELECT EXISTS (
           SELECT 1 FROM strips f JOIN webhook_configs w USING (workspace_id)
           WHERE f.id = $1 AND workspace_id = $2 AND w.is_active
             AND (w.plan_id IS NULL
                  OR strpos(lower(replace(f.parent_id, '-', '')), replace(w.plan_id::text, '-', '')) > 0)))",
      fill_id, workspace_id);
}

}  // namespace

void DeliveryTurn::initialize(std::size_t pool_size) { shares = new Shares(pool_size); }

Task<DeliveryTurn> DeliveryTurn::wait(pg::Pool& pool, Uuid workspace_id, std::string_view fill_id) {
  DeliveryTurn turn;
  // Whatever makes the forecast fail, the submission meets and reports itself.
  if (!(co_await will_deliver(pool, workspace_id, fill_id)).value_or(true)) co_return turn;
  turn.in_workspace = co_await shares->of_workspace(workspace_id).acquire();
  turn.in_process = co_await shares->of_process().acquire();
  turn.fill_queue = shares->open_queue({workspace_id, std::string(fill_id)});
  turn.at_fill = co_await turn.fill_queue->lock();
  co_return turn;
}

Task<DeliveryTurn> DeliveryTurn::wait_behind(Uuid workspace_id, std::string_view fill_id) {
  DeliveryTurn turn{.fill_queue = shares->find_queue({workspace_id, std::string(fill_id)})};
  if (turn.fill_queue) turn.at_fill = co_await turn.fill_queue->lock();
  co_return turn;
}

}  // namespace velunda::services::webhook_service
