/*
 * Gives tests the paths that the build passes in as macros, directories that last as long as an
 * object, and whole-file reads and writes.
 */
#include "support/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace velunda::test {

namespace fs = std::filesystem;

fs::path source_dir() { return SOURCE_DIR; }
fs::path server_binary() { return SERVER_BINARY; }
fs::path resolver_library() { return RESOLVER_LIBRARY; }

TempDir::TempDir() {
  // mkdtemp writes the chosen name over the X's, so the pattern must be a mutable string, and
  // path_ is set from it afterwards.
  std::string pattern = fs::temp_directory_path() / "velunda-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) throw std::system_error(errno, std::system_category(), pattern);
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, as a destructor must not.
  std::error_code ignored;
  fs::remove_all(path_, ignored);
}

std::string read_file(const fs::path& file) {
  const std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return std::move(bytes).str();
}

void write_file(const fs::path& file, std::string_view bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  // Flushing inside the check makes a late write error show here.
  if (!(out << bytes).flush()) throw std::runtime_error("cannot write " + file.string());
}

}  // namespace velunda::test
