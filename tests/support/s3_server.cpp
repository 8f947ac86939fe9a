/*
 * Runs s3rver under node on a port of its own and points a server's environment at it.
 */
#include "support/s3_server.hpp"

#include <stdexcept>

#include "support/wait.hpp"

namespace velunda::test {

S3Server::S3Server()
    : process_({.arguments = {"node", source_dir() / "tests/peers/node_modules/s3rver/bin/s3rver.js", "--silent",
                              "--directory", dir_.path(), "--address", "127.0.0.1", "--port",
                              std::to_string(port_.number()), "--configure-bucket", bucket}}) {
  // The wait also ends when the process dies, so a failed start throws without sitting out the
  // whole limit.
  if (!wait_until([this] { return !process_.running() || port_.is_open(); }) || !process_.running())
    throw std::runtime_error("s3rver did not come up: " + process_.err());
}

void S3Server::configure(Env& env) const {
  env["STORAGE_BACKEND"] = "s3";
  env["S3_ENDPOINT"] = url();
  env["S3_ACCESS_KEY"] = "S3RVER";
  env["S3_SECRET_KEY"] = "S3RVER";
}

}  // namespace velunda::test
