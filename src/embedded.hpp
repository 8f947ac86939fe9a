#pragma once

#include <span>
#include <string_view>

// What the build puts into the program's read-only data (cmake/embed.cmake). Every table is sorted by name.
namespace velunda::embedded {

struct File {
  std::string_view name;  // relative to the embedded directory, with "/" between directories
  std::string_view bytes;
};

// migrations/, named "<version>_<description with underscores>.sql".
std::span<const File> migrations();

// The web client: web/, or the directory that the CMake option VELUNDA_WEB_DIR names.
std::span<const File> web();

// The documentation page, already pointed at /api-docs/openapi.json.
std::span<const File> swagger_ui();

// Seven hexadecimal digits of the commit that was built; zeros for a build outside a checkout.
std::string_view git_hash();

}  // namespace velunda::embedded
