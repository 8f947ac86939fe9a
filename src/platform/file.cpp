#include "platform/file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

}  // namespace

Result<File> File::open(const std::filesystem::path& path, int flags, mode_t mode) {
  if (path.native().contains('\0')) return std::unexpected(Error{std::make_error_code(std::errc::invalid_argument)});
  const auto descriptor = TRY_SYNC(checked([&] { return ::open(path.c_str(), flags | O_CLOEXEC, mode); }));
  return File(descriptor);
}

File::~File() {
  if (descriptor_ >= 0) ::close(descriptor_);
}

Result<std::uint64_t> File::size() const {
  struct stat status{};
  TRY_SYNC(succeeds([&] { return ::fstat(descriptor_, &status); }));
  return status.st_size;
}

Result<std::string> File::read_all() {
  const auto expected_size = TRY_SYNC(size());
  std::string bytes(expected_size + 1, '\0');
  for (std::size_t filled = 0;;) {
    if (filled == bytes.size()) bytes.resize(filled + filled / 8 + 4096);
    const auto count = TRY_SYNC(checked([&] { return ::read(descriptor_, &bytes[filled], bytes.size() - filled); }));
    if (count == 0) {
      bytes.resize(filled);
      return bytes;
    }
    filled += count;
  }
}

Result<> File::write(std::string_view bytes) {
  while (!bytes.empty()) {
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

Result<std::string> read(const std::filesystem::path& path) {
  auto input = TRY_SYNC(File::open(path, O_RDONLY));
  return input.read_all();
}

}  // namespace velunda::file
