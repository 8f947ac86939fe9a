/*
 * Brings the server up step by step, runs it and takes it down again. Start-up first completes the
 * environment, then starts logging and loads the configuration, then connects as owner, migrates,
 * and connects as the application role. The pools and shared stores end up in one AppState, which
 * the background jobs and the request layers use. After a signal the server drains and the process
 * exits. A failed step ends the process, except that S3 storage falls back to a directory.
 */
#include "platform/http/server.hpp"

#include "app_state.hpp"
#include "config.hpp"
#include "domain/fill_sync.hpp"
#include "domain/presence.hpp"
#include "domain/rate_limit.hpp"
#include "domain/webhook_debouncer.hpp"
#include "main/console.hpp"
#include "main/modes.hpp"
#include "main/service.hpp"
#include "main/shutdown.hpp"
#include "migrations.hpp"
#include "platform/async/runtime.hpp"
#include "platform/env.hpp"
#include "platform/log/log.hpp"
#include "services/chat/session.hpp"
#include "services/gdpr/jobs.hpp"
#include "services/rbac_service.hpp"
#include "services/s3_service.hpp"
#include "services/usage_reporter.hpp"
#include "services/webhook_service/delivery_turn.hpp"
#include "vault_bootstrap.hpp"

namespace velunda {
namespace {

using namespace std::chrono_literals;

// Runs before logging starts, so that Vault can supply its settings too.
void prepare_environment() {
  // Loaded first, so that what the .env file sets is already in place when the Vault bootstrap
  // runs.
  env::load_dotenv();
  const auto values = async::block_on(vault_bootstrap::try_bootstrap());
  // Without values from Vault the environment stays as it is and start-up goes on.
  if (!values) return;
  for (const auto& [name, value] : *values)
    console::value_or_stop(env::set(name, value), "Failed to apply Vault config");
}

// Completes the line that a step began: each step prints its name without a line end, then "ok"
// or, through here, "FAILED". The status is 1, unlike the 101 of console::stop.
[[noreturn]] void fail_step(std::string_view details) {
  console::print("FAILED\n");
  console::exit(1, details);
}

pg::Pool connect_as_owner(const config::DatabaseConfig& database) {
  console::print("  Connecting to database (admin)... ");
  auto pool = async::block_on(config::create_db_pool(database));
  if (!pool)
    fail_step(fmt::format("\n  Error: {}\n\n  Make sure PostgreSQL is running and accessible at:\n    {}:{}\n\n",
                          pool.error(), database.host, database.port));
  console::print("ok\n");
  return *std::move(pool);
}

void migrate(pg::Pool& admin_db) {
  console::print("  Running migrations... ");
  if (const auto migrated = async::block_on(run_migrations(admin_db)); !migrated) {
    const auto& error = migrated.error();
    // A failure in the Bootstrap stage ends with status 101 and the bare message; the other stages
    // go through fail_step and end with 1.
    if (error.stage == MigrationError::Bootstrap) console::stop(error.message);
    fail_step(fmt::format("\n  Migration error: {}\n\n", error.message));
  }
  console::print("ok\n");
}

// Has to follow migrate: as the failure text says, the application role can come from a migration,
// so on a new database it may not exist earlier.
pg::Pool connect_as_application(const config::DatabaseConfig& database) {
  console::print("  Connecting to database (app)... ");
  auto pool = async::block_on(config::create_db_pool(database));
  if (!pool)
    fail_step(fmt::format("\n  Error: {}\n  App role '{}' may not exist. Run rolevat or the RLS migration.\n\n",
                          pool.error(), database.user));
  console::print("ok\n");
  return *std::move(pool);
}

// Gets the owner's connection options rather than a pool, and start-up waits until initialisation
// has finished.
void start_policy_engine(const config::DatabaseConfig& owner) {
  console::print("  Initializing RBAC... ");
  const auto started = async::block_on(services::RbacService::initialize(owner.connect_options()));
  if (!started) fail_step(fmt::format("  Error: {}\n", started.error()));
  console::print("ok\n");
}

// Only the exact value "filesystem" selects the directory outright. Any other value, or none,
// tries S3, and a failure there is logged and falls back to the same directory. With the default
// path that is "./strip_data/attachments".
services::S3Service choose_attachment_storage(const std::string& strip_storage_path) {
  console::print("  Initializing S3 storage... ");
  const auto directory = strip_storage_path + "/attachments";
  if (env::get("STORAGE_BACKEND") == "filesystem") {
    console::print(fmt::format("filesystem ({})\n", directory));
    return services::S3Service::filesystem(directory);
  }
  auto bucket = services::S3Service::from_env();
  if (!bucket) {
    console::print(fmt::format("falling back to filesystem ({})\n", directory));
    log::warn("S3 init failed ({}), using filesystem storage at {}", bucket.error(), directory);
    return services::S3Service::filesystem(directory);
  }
  console::print("ok\n");
  return *std::move(bucket);
}

AppState start_up() {
  prepare_environment();
  // Reads LOG_LEVEL and LOG_FORMAT only now, after prepare_environment has had its chance to set
  // them.
  log::start(env::get_or("LOG_LEVEL", "info"),
             env::get("LOG_FORMAT") == "json" ? log::Format::JsonLines : log::Format::Plain);

  const auto [owner, application] = console::value_or_stop(config::load(), "Failed to load configuration");
  console::print(
      fmt::format("\n  Database: {}:{}/{}\n  App user: {}\n", owner.host, owner.port, owner.name, application.user));

  auto admin_db = connect_as_owner(owner);
  migrate(admin_db);
  const auto db = connect_as_application(application);
  start_policy_engine(owner);
  // Sized by the connection limit of a pool, so changing that limit changes this too.
  services::webhook_service::DeliveryTurn::initialize(config::pool_options().max_connections);
  const auto strip_storage_path = env::get_or("STRIP_STORAGE_PATH", "./strip_data");

  // Members are initialised in the order written, so the storage step prints its progress line
  // here, after the other steps. `db` and `pool` both receive the application pool; only
  // `admin_db` works as owner.
  return {
      .db = db,
      .admin_db = admin_db,
      .strip_storage_path = strip_storage_path,
      .presence = std::make_shared<domain::PresenceStore>(),
      .chat_sessions = std::make_shared<services::chat::SessionStore>(),
      .rate_limiter = std::make_shared<domain::RateLimiter>(5, 300s),
      .pool = db,
      .attachment_storage = std::make_shared<services::S3Service>(choose_attachment_storage(strip_storage_path)),
      .webhook_debouncer = std::make_shared<domain::WebhookDebouncer>(),
      .fill_sync = std::make_shared<domain::FillSyncBroadcaster>(),
  };
}

}  // namespace

// Never returns. std::exit does not unwind the stack, so `state` and the other locals are not
// destroyed at the end, and the pointer that the service keeps to `state` stays valid until then.
void run_server() {
  auto state = start_up();
  services::spawn_gdpr_jobs(state);
  services::usage_reporter::spawn(state.admin_db);

  // Done before listening, so a fault in the routes or the CORS settings ends the program before
  // the port is bound.
  auto service = console::value_or_stop(build_service(state), "Failed to build the router");
  // Parsed as 16 bits: 65535 is accepted, 70000 stops the program with status 101.
  const auto port = console::value_or_stop(text::parse_int<std::uint16_t>(env::get_or("BACKEND_PORT", "3060")),
                                           "BACKEND_PORT must be a valid u16");
  const auto address = fmt::format("http://127.0.0.1:{}", port);
  const auto documentation = documentation_enabled() ? fmt::format("  API docs:   {}/swagger-ui/\n", address) : "";
  console::print(fmt::format("\n  Server:     {}\n{}\n", address, documentation));

  // Before the listener, so that no signal can kill a server that has answered a request.
  ShutdownSignal shutdown_signal(env::number_or<std::uint64_t>("SHUTDOWN_TIMEOUT_SECS", 30));
  auto server = console::value_or_stop(http::Server::listen(port, std::move(service)), "Failed to bind the listener");

  async::block_on(shutdown_signal.wait());
  // After a signal, the watchdog that wait() left behind is already counting. If draining takes
  // longer than SHUTDOWN_TIMEOUT_SECS, it ends the process and the lines below do not run.
  async::block_on(server.drain());
  log::info("Server shutdown complete");
  console::exit(0);
}

}  // namespace velunda
