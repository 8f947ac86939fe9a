/*
 * Serves files embedded in the program: the web client for unclaimed paths, and the Swagger UI
 * with its OpenAPI document. Both find a file by name in a sorted table and derive its media type
 * from that name. They part ways on a miss: the client falls back to its page shell, while the
 * documentation answers 404.
 */
#include "assets.hpp"

#include <algorithm>
#include <array>

#include "embedded.hpp"

namespace velunda::assets {
namespace {

constexpr std::string_view page_shell = "index.html";

// Null when the name is missing. The binary search relies on `files` being sorted by name.
const embedded::File* find(std::span<const embedded::File> files, std::string_view name) {
  const auto found = std::ranges::lower_bound(files, name, {}, &embedded::File::name);
  return found != files.end() && found->name == name ? &*found : nullptr;
}

std::string_view media_type(std::string_view name) {
  static constexpr auto types = std::to_array<std::pair<std::string_view, std::string_view>>(
      {{".html", "text/html"}, {".js", "text/javascript"}, {".css", "text/css"}, {".svg", "image/svg+xml"}});
  // Without a slash, npos + 1 wraps to 0 and the whole name is kept.
  const auto base_name = name.substr(name.rfind('/') + 1);
  // A file called just ".js" has no extension in this sense and gets the fallback type.
  for (const auto& [extension, type] : types)
    if (base_name.ends_with(extension) && base_name != extension) return type;
  return "application/octet-stream";
}

http::Response serve(const embedded::File& file) { return http::constant_content(media_type(file.name), file.bytes); }

// Without the trailing slash, a browser would resolve the page's relative links against the root.
http::Response redirect_to_page() { return {.status = 303, .headers = {{"location", "/swagger-ui/"}}}; }

http::Response page_file(http::Path<std::string> name) {
  const auto* file = find(embedded::swagger_ui(), name->empty() ? page_shell : *name);
  return file ? serve(*file) : http::bare(404);
}

}  // namespace

http::Response serve_asset(const http::Request& request) {
  std::string name(request.path());
  // For a path of slashes alone the search gives npos, which erases everything and so selects the
  // page shell.
  name.erase(0, name.find_first_not_of('/'));
  std::ranges::replace(name, '\\', '/');

  if (const auto* file = find(embedded::web(), name.empty() ? page_shell : name)) return serve(*file);
  const auto* shell = find(embedded::web(), page_shell);
  return shell ? http::constant_content("text/html; charset=utf-8", shell->bytes) : http::bare(404);
}

http::Router documentation_routes(std::string document) {
  return http::Router()
      .get("/swagger-ui", redirect_to_page)
      .get("/swagger-ui/*file", page_file)
      .add("GET", "/api-docs/openapi.json", [document = std::move(document)](http::Exchange&) -> Task<http::Response> {
        // The coroutine reads `document` out of the closure, so the handler has to outlive the
        // answer.
        co_return http::content("application/json", document);
      });
}

}  // namespace velunda::assets
