#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace velunda::test {

std::filesystem::path source_dir();
std::filesystem::path server_binary();
std::filesystem::path resolver_library();  // as LD_PRELOAD, it resolves "inside.test" to loopback

// A fresh directory that is removed with all it holds.
class TempDir {
 public:
  TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();

  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::filesystem::path& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Both throw when they fail, which ends the test. Writing creates the directories on the way.
std::string read_file(const std::filesystem::path& file);
void write_file(const std::filesystem::path& file, std::string_view bytes);

}  // namespace velunda::test
