#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

#include <sys/types.h>

#include "platform/result.hpp"

// Files, with errors as values. Everything here blocks: call it inside `async::blocking`.
// A path that holds a U+0000 is refused, never cut short.
namespace velunda::file {

struct Error {
  std::error_code code;

  bool is_not_found() const { return code == std::errc::no_such_file_or_directory; }
};

inline std::string format_as(const Error& error) { return error.code.message(); }

template <class T = void>
using Result = velunda::Result<T, Error>;

// An open file, closed at the end of its scope.
class File {
 public:
  // Flags and mode are those of open(2).
  static Result<File> open(const std::filesystem::path& path, int flags, mode_t mode = 0666);

  File(File&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}
  File& operator=(File&&) = delete;
  ~File();

  Result<std::uint64_t> size() const;
  // From the current position to the end.
  Result<std::string> read_all();
  // Gives how much of `buffer` was filled, which is 0 at the end of the file. The position stays where it is.
  Result<std::size_t> read_at(std::uint64_t offset, std::span<char> buffer) const;
  // All of it, or an error.
  Result<> write(std::string_view bytes);
  Result<> truncate(std::uint64_t size);
  Result<> set_mode(mode_t mode);
  Result<> sync_data();
  Result<> sync_all();

 private:
  explicit File(int descriptor) : descriptor_(descriptor) {}

  int descriptor_;
};

Result<std::string> read(const std::filesystem::path& path);

// Creates or truncates the file. The bytes are durable on return; a new name is so only after `sync_entry`.
Result<> write(const std::filesystem::path& path, std::string_view bytes);

// Makes it durable that `path` was created, renamed onto or removed, by syncing the directory that lists it.
Result<> sync_entry(const std::filesystem::path& path);

// Creates the missing directories on the way to `path`, durably.
Result<> create_parents(const std::filesystem::path& path);

// Creates the file, and the directories on the way, unless it exists. Of any number of threads and processes one
// wins, and nobody ever sees a part of its bytes. The file is durable on return, whoever made it.
Result<> create_once(const std::filesystem::path& path, std::string_view bytes, mode_t mode);

// Replaces `to` in one step.
Result<> rename(const std::filesystem::path& from, const std::filesystem::path& to);

// Refuses a directory.
Result<> remove(const std::filesystem::path& path);

}  // namespace velunda::file
