/*
 * Wraps the POSIX file calls so that failures come back as `Error` values. Paths pass through
 * `name_of` before they reach the system, and most calls run inside `checked`, which repeats
 * interrupted ones and captures `errno`. Durability takes two steps: syncing a file secures its
 * bytes, and syncing its directory secures its name. `create_once` joins both by writing a draft
 * beside the target, syncing it, linking it into place and syncing the directory.
 */
#include "platform/file.hpp"

#include <cerrno>
#include <cstdio>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/uuid.hpp"

namespace velunda::file {
namespace {

// Runs a system call until no signal interrupts it.
template <class Call>
Result<std::invoke_result_t<Call>> checked(Call call) {
  for (;;) {
    if (const auto outcome = call(); outcome >= 0) return outcome;
    if (errno != EINTR) return std::unexpected(Error{{errno, std::generic_category()}});
  }
}

Result<> succeeds(auto call) {
  TRY_SYNC(checked(call));
  return ok;
}

Result<const char*> name_of(const std::filesystem::path& path) {
  if (path.native().contains('\0')) return std::unexpected(Error{std::make_error_code(std::errc::invalid_argument)});
  return path.c_str();
}

Result<> make_directory(const std::filesystem::path& path) {
  const auto* name = TRY_SYNC(name_of(path));
  const auto created = succeeds([&] { return ::mkdir(name, 0777); });
  // Whoever created it a moment ago may not have synced it yet.
  return created || created.error().code == std::errc::file_exists ? sync_entry(path) : created;
}

// Unlike a rename, a link never replaces what is there.
Result<> write_and_link(const std::filesystem::path& draft, const char* name, std::string_view bytes, mode_t mode) {
  auto output = TRY_SYNC(File::open(draft, O_WRONLY | O_CREAT | O_EXCL, mode));
  TRY_SYNC(output.write(bytes));
  // Must come before the link, or a crash could leave the final name on a file that lacks some of
  // its bytes.
  TRY_SYNC(output.sync_all());
  const auto linked = succeeds([&] { return ::link(draft.c_str(), name); });
  // Another creator was faster; its file stands and the call still succeeds.
  return !linked && linked.error().code == std::errc::file_exists ? ok : linked;
}

}  // namespace

Result<File> File::open(const std::filesystem::path& path, int flags, mode_t mode) {
  const auto* name = TRY_SYNC(name_of(path));
  const auto descriptor = TRY_SYNC(checked([&] { return ::open(name, flags | O_CLOEXEC, mode); }));
  return File(descriptor);
}

File::~File() {
  // A moved-from `File` holds -1 and has nothing to close.
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result<std::uint64_t> File::size() const {
  struct stat status{};
  TRY_SYNC(succeeds([&] { return ::fstat(descriptor_, &status); }));
  return status.st_size;
}

Result<std::string> File::read_all() {
  const auto expected_size = TRY_SYNC(size());
  // The spare byte leaves room for the last read, which returns 0. A file of 100 bytes gets a
  // buffer of 101 and is read without growing it.
  std::string bytes(expected_size + 1, '\0');
  for (std::size_t filled = 0;;) {
    // Must happen before the read: one into a full buffer would ask for no bytes, return 0 and
    // pass for the end of the file. This also serves files that grow or report a size of 0.
    if (filled == bytes.size()) bytes.resize(filled + filled / 8 + 4096);
    const auto count = TRY_SYNC(checked([&] { return ::read(descriptor_, &bytes[filled], bytes.size() - filled); }));
    if (count == 0) {
      bytes.resize(filled);
      return bytes;
    }
    filled += count;
  }
}

Result<std::size_t> File::read_at(std::uint64_t offset, std::span<char> buffer) const {
  return checked([&] { return ::pread(descriptor_, buffer.data(), buffer.size(), static_cast<off_t>(offset)); });
}

Result<> File::write(std::string_view bytes) {
  while (!bytes.empty()) {
    // The system may take fewer bytes than offered, so the loop goes on with the rest.
    const auto count = TRY_SYNC(checked([&] { return ::write(descriptor_, bytes.data(), bytes.size()); }));
    bytes.remove_prefix(count);
  }
  return ok;
}

Result<> File::truncate(std::uint64_t size) {
  return succeeds([&] { return ::ftruncate(descriptor_, static_cast<off_t>(size)); });
}

Result<> File::set_mode(mode_t mode) {
  return succeeds([&] { return ::fchmod(descriptor_, mode); });
}

Result<> File::sync_data() {
  return succeeds([&] { return ::fdatasync(descriptor_); });
}

Result<> File::sync_all() {
  return succeeds([&] { return ::fsync(descriptor_); });
}

Result<std::string> read(const std::filesystem::path& path) {
  auto input = TRY_SYNC(File::open(path, O_RDONLY));
  return input.read_all();
}

Result<> write(const std::filesystem::path& path, std::string_view bytes) {
  auto output = TRY_SYNC(File::open(path, O_WRONLY | O_CREAT | O_TRUNC));
  TRY_SYNC(output.write(bytes));
  return output.sync_data();
}

Result<> sync_entry(const std::filesystem::path& path) {
  // A bare file name has no parent path and is listed in the working directory.
  auto directory = TRY_SYNC(File::open(path.has_parent_path() ? path.parent_path() : ".", O_RDONLY | O_DIRECTORY));
  return directory.sync_all();
}

Result<> create_parents(const std::filesystem::path& path) {
  std::filesystem::path directory;
  // For `/a/b/c` this visits `/`, `/a` and `/a/b`, so each directory exists and is synced before
  // the next one is made in it.
  for (const auto& component : path.parent_path()) {
    directory /= component;
    const auto* name = TRY_SYNC(name_of(directory));
    if (::access(name, F_OK) != 0) TRY_SYNC(make_directory(directory));
  }
  return ok;
}

Result<> create_once(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
  const auto* name = TRY_SYNC(name_of(path));
  // Only a shortcut for the common case. Who wins is decided by the link.
  if (::access(name, F_OK) != 0) {
    TRY_SYNC(create_parents(path));
    // The draft shares the target's directory because a hard link cannot cross file systems. The
    // random suffix keeps concurrent creators apart.
    const auto draft = fmt::format("{}.{}", name, Uuid::random());
    // The result is kept until the draft is unlinked, so that a failure leaves no draft behind
    // either.
    const auto created = write_and_link(draft, name, bytes, mode);
    ::unlink(draft.c_str());
    TRY_SYNC(created);
  }
  return sync_entry(path);
}

Result<> rename(const std::filesystem::path& from, const std::filesystem::path& to) {
  const auto* old_name = TRY_SYNC(name_of(from));
  const auto* new_name = TRY_SYNC(name_of(to));
  return succeeds([&] { return ::rename(old_name, new_name); });
}

Result<> remove(const std::filesystem::path& path) {
  const auto* name = TRY_SYNC(name_of(path));
  return succeeds([&] { return ::unlink(name); });
}

}  // namespace velunda::file
