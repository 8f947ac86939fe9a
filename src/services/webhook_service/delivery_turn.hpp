#pragma once

#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/async/sync.hpp"
#include "platform/pg/fwd.hpp"
#include "platform/uuid.hpp"

namespace velunda::services::webhook_service {

// A submission delivers before it commits, so it holds a database connection for as long as its endpoints take.
// Lest slow endpoints drain the pool, the submissions that deliver get at most three quarters of it, and those of
// one workspace at most half. The others wait in order, holding nothing.
struct DeliveryTurn {
  // Once, at start-up.
  static void initialize(std::size_t pool_size);

  // Returns at once, with an empty turn, if no webhook awaits the fill. The caller holds no connection of `pool`.
  static Task<DeliveryTurn> wait(pg::Pool& pool, Uuid workspace_id, std::string_view fill_id);

  // For the fill's editors, who would otherwise each hold a connection while they wait for its row. Returns at once,
  // with an empty turn, unless the fill is being delivered. The caller holds no connection.
  static Task<DeliveryTurn> wait_behind(Uuid workspace_id, std::string_view fill_id);

  async::Semaphore::Permit in_workspace;
  async::Semaphore::Permit in_process;
  std::shared_ptr<async::Mutex> fill_queue;  // outlives its permit
  async::Semaphore::Permit at_fill;
};

}  // namespace velunda::services::webhook_service
