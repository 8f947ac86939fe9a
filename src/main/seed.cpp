/*
 * Creates one API key for a fixed workspace and owner, prints it and ends the process, so main
 * never goes on to the server after it. Each step needs the one before: environment,
 * configuration, pool, connection, key.
 */
#include "config.hpp"
#include "main/console.hpp"
#include "main/modes.hpp"
#include "platform/async/runtime.hpp"
#include "platform/env.hpp"
#include "services/api_key_service.hpp"

namespace velunda {
namespace {

// scripts/run creates these.
constexpr std::string_view demo_workspace = "20e7bb03-1821-429c-b7bb-ae8f18078f8a";
constexpr std::string_view demo_owner = "a1a1a1a1-1111-1111-1111-111111111111";
constexpr std::string_view demo_owner_email = "owner@marvost.example";

}  // namespace

void seed_api_key() {
  env::load_dotenv();
  // A failure in one of the steps up to the connection ends the process with status 101.
  const auto settings = console::value_or_stop(config::load(), "Failed to load configuration");
  auto pool =
      console::value_or_stop(async::block_on(config::create_db_pool(settings.database)), "DB connection failed");
  auto connection = console::value_or_stop(async::block_on(pool.acquire()), "Failed to acquire DB connection");

  // The parse results are dereferenced unchecked, which holds because both ids are well-formed
  // constants. Keep them so when changing them.
  const auto issued = async::block_on(services::ApiKeyService::create_key(connection, *Uuid::parse(demo_workspace),
                                                                          *Uuid::parse(demo_owner), "dev-test"));
  // Status 1 here sets a refused key apart from the 101 of the set-up steps.
  if (!issued) console::exit(1, fmt::format("Failed to create API key: {}\n", issued.error()));

  // Numbered placeholders let the key appear twice, in its own line and in the curl example.
  console::print(fmt::format(R"(
  API Key created:
  ID:        {0}
  Key:       {1}
  Workspace: Marvost ({2})
  Owner:     {3}

  Use with: curl -H 'X-API-Key: {1}' ...

)",
                             issued->id, issued->key, demo_workspace, demo_owner_email));
  console::exit(0);
}

}  // namespace velunda
