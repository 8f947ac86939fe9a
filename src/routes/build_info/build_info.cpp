/*
 * Answers GET /api/build-info with the git hash embedded in the binary and the INSTANCE_SLOT
 * environment variable, asked for on each request.
 */
#include "routes/build_info/build_info.hpp"

#include "embedded.hpp"
#include "platform/env.hpp"
#include "routes/prelude.hpp"

namespace velunda::routes::build_info {
namespace {

Json<BuildInfoResponse> get_build_info() { return {{std::string(embedded::git_hash()), env::get("INSTANCE_SLOT")}}; }

}  // namespace

http::Router routes() { return http::Router().get("/api/build-info", get_build_info); }

}  // namespace velunda::routes::build_info
