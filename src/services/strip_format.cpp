/*
 * Reads, extends, rewrites and purges strip files, which hold one datom to a line. Reading goes
 * from blocks to lines to parsed datoms, and these end up in a vector, a JSON array or a
 * continuation from an earlier mark. Damaged lines are logged and skipped, while more than
 * `max_datoms` datoms are an error. Appending writes to the file in place and syncs it; replacing
 * writes a temporary file and renames it over the old one. All of this blocks, so the tasks at the
 * end run it in `async::blocking`.
 */
#include "services/strip_format.hpp"

#include <algorithm>
#include <array>

#include <fcntl.h>

#include "domain/json_datom.hpp"
#include "platform/async/runtime.hpp"
#include "platform/crypto/digest.hpp"
#include "platform/file.hpp"
#include "platform/json/write.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "services/strip_line.hpp"

namespace velunda::services::strip_format {
namespace {

using domain::Datom;
using domain::DatomValue;
using file::File;
using std::filesystem::path;

constexpr std::size_t read_buffer_size = std::size_t{64} * 1024;
// Lets `append_datoms` tell from its size alone that a file cannot hold too many lines.
constexpr std::size_t shortest_line = 12;  // "e\t\tbjo=\t1\tt\n"
constexpr std::size_t short_line = 64;     // for guessing at sizes

std::unexpected<Error> too_many_datoms() { return fail(fmt::format("Strip file exceeds {} datom limit", max_datoms)); }

// Calls `visit` with the line unless it is blank or a comment.
Result<> offer_line(std::string_view line, auto& visit) {
  return line.starts_with('#') || text::trim_start(line).empty() ? Result<>() : visit(line);
}

// Calls `visit` with each line from `offset` on that is neither blank nor a comment, until it fails, and `see` with
// every piece of the file that it reads.
Result<> for_each_datom_line(const File& strip, auto visit, std::uint64_t offset, auto see) {
  const auto offer = [&](std::string_view line) { return offer_line(line, visit); };

  std::array<char, read_buffer_size> buffer;
  std::string begun;  // the start of a line that reaches beyond the buffer
  for (;;) {
    const auto count = TRY_SYNC(strip.read_at(offset, buffer) | or_fail("Failed to read line"));
    // The last line may lack its newline and is offered all the same. After a complete last line
    // `begun` is empty and is passed over as blank.
    if (count == 0) return offer(begun);
    offset += count;

    std::string_view rest(buffer.data(), count);
    see(rest);
    for (std::size_t end = 0; (end = rest.find('\n')) != std::string_view::npos; rest.remove_prefix(end + 1)) {
      const auto piece = rest.substr(0, end);
      // If one block ends in "abc" and the next begins with "def\n", the line offered is "abcdef".
      // The view points into `buffer` or `begun`, both of which are reused, so `visit` must copy
      // whatever it keeps.
      TRY_SYNC(offer(begun.empty() ? piece : begun.append(piece)));
      begun.clear();
    }
    begun += rest;
  }
}

Result<> for_each_datom_line(const File& strip, auto visit) {
  return for_each_datom_line(strip, visit, 0, [](std::string_view) {});
}

// Whether the file begins with the bytes that `mark` was taken of. `digest` has taken those that it read.
Result<bool> begins_with(const File& strip, const ReadMark& mark, crypto::Sha256& digest) {
  // A mark of length 0 never matches, which sends the reader to the start of the file.
  if (mark.length == 0) return false;
  std::array<char, read_buffer_size> buffer;
  for (std::uint64_t offset = 0; offset < mark.length;) {
    const auto wanted = std::min<std::uint64_t>(buffer.size(), mark.length - offset);
    const auto count = TRY_SYNC(strip.read_at(offset, {buffer.data(), wanted}) | or_fail("Failed to read line"));
    // The file is now shorter than the mark, so it is not the one that was read, merely extended.
    if (count == 0) return false;
    digest.add({buffer.data(), count});
    offset += count;
  }
  // `read_datoms_since` goes on adding bytes to this same digest, so taking the value must leave
  // the running state usable.
  return digest.digest() == mark.digest;
}

// A sound line, whose value has been taken out and parsed.
struct ReadLine {
  StripLine line;
  DatomValue value;
};

std::optional<ReadLine> unless_damaged(std::string_view text) {
  auto line = StripLine::from_line(text);
  if (!line) {
    log::warn("Skipping malformed strip line (possible partial write): {}", line.error());
    return std::nullopt;
  }
  auto value = line->take_value();
  if (!value) {
    log::warn("Skipping unparseable datom in strip: {}", value.error());
    return std::nullopt;
  }
  return ReadLine{*std::move(line), *std::move(value)};
}

// Copies the fields, because the line refers to the reader's buffers and these are overwritten as
// reading goes on.
Datom to_datom(ReadLine&& read) {
  const auto& line = read.line;
  return {std::string(line.e), std::string(line.a), std::move(read.value), line.op, std::string(line.tx)};
}

Result<File, StripError> open_for_reading(const path& location) {
  return map_error(File::open(location, O_RDONLY), [](const file::Error& error) {
    return StripError{error.is_not_found() ? StripError::NoFile : StripError::CannotOpen,
                      fmt::format("Failed to open strip file: {}", error)};
  });
}

StripError other_error(const Error& error) { return {StripError::Other, error.message}; }

// Gives `take` the datoms of the lines that `for_each_line` visits. `count` datoms came before them, and counts these
// too.
Result<void, StripError> take_datoms(auto for_each_line, auto take, std::size_t& count) {
  const auto read = for_each_line([&](std::string_view line) -> Result<> {
    // Tested before the line is parsed: exactly `max_datoms` datoms pass, and one further line
    // fails even if it is damaged. Damaged lines before that do not add to `count`.
    if (count == max_datoms) return too_many_datoms();
    if (auto read = unless_damaged(line)) {
      take(*std::move(read));
      ++count;
    }
    return ok;
  });
  return map_error(read, other_error);
}

Result<void, StripError> for_each_datom(const File& strip, auto take) {
  std::size_t count = 0;
  return take_datoms([&](auto visit) { return for_each_datom_line(strip, visit); }, take, count);
}

// How many datoms to make room for.
std::size_t estimate_datoms(const File& strip) { return std::min(strip.size().value_or(0) / short_line, max_datoms); }

// Room is reserved at one datom per 64 bytes, so a file of 6400 bytes gets room for 100. A wrong
// guess costs only memory or a reallocation.
Result<std::vector<Datom>, StripError> read_datoms(const path& location) {
  const auto strip = TRY_SYNC(open_for_reading(location));
  std::vector<Datom> datoms;
  datoms.reserve(estimate_datoms(strip));
  TRY_SYNC(for_each_datom(strip, [&](ReadLine&& read) { datoms.push_back(to_datom(std::move(read))); }));
  return datoms;
}

// Gives the datoms after `since` if the file still begins with the marked bytes, and all of them
// otherwise, with `from_start` telling which. The caller must then discard what it had from
// before.
Result<Continuation, StripError> read_datoms_since(const path& location, const ReadMark& since) {
  const auto strip = TRY_SYNC(open_for_reading(location));
  Continuation read;
  std::optional<crypto::Sha256> digest(std::in_place);
  read.from_start = !TRY_SYNC(map_error(begins_with(strip, since, *digest), other_error));
  // The digest has already taken bytes that will now be read again, so it starts afresh.
  if (read.from_start) digest.emplace();

  std::uint64_t length = read.from_start ? 0 : since.length;
  // The limit holds for the whole file: after a mark of 20 datoms, the first new one is the 21st.
  std::size_t count = read.from_start ? 0 : since.datoms;
  // Stands for the end of the marked part, which was a newline too. If nothing new is read, the
  // mark is therefore renewed and not lost.
  char last = '\n';
  const auto see = [&](std::string_view bytes) {
    digest->add(bytes);
    length += bytes.size();
    last = bytes.back();
  };
  // `length` is copied as the starting offset when reading begins, so `see` can advance it without
  // moving the reader.
  TRY_SYNC(take_datoms([&](auto visit) { return for_each_datom_line(strip, visit, length, see); },
                       [&](ReadLine&& taken) { read.datoms.push_back(to_datom(std::move(taken))); }, count));
  // No mark is set within an unfinished line. Otherwise the next reading would begin in its middle
  // and take the rest for a line of its own.
  if (length > 0 && last == '\n') read.mark = ReadMark{length, digest->digest(), count};
  return read;
}

Result<json::Raw, StripError> read_json(const path& location) {
  const auto strip = TRY_SYNC(open_for_reading(location));
  std::string array = "[";
  array.reserve(estimate_datoms(strip) * 2 * short_line);
  // Written from the line, since a Datom would copy the fields of every one.
  TRY_SYNC(for_each_datom(strip, [&](const ReadLine& read) {
    const auto& line = read.line;
    // More than the opening bracket means that a datom came before. Damaged lines never get here
    // and so leave no stray comma.
    if (array.size() > 1) array += ',';
    json::write(array, domain::JsonDatomView{line.e, line.a, read.value.to_tagged_string(), line.op, line.tx});
  }));
  array += ']';
  return json::Raw{std::move(array)};
}

std::string to_lines(std::span<const Datom> datoms) {
  std::string lines;
  lines.reserve(datoms.size() * 2 * short_line);
  for (const auto& datom : datoms) StripLine::from_datom(datom).to_line(lines);
  return lines;
}

// Opened for reading too, since the same handle serves to count the lines and to look at the last
// byte. Directories are created only after the first attempt finds something missing.
file::Result<File> open_for_appending(const path& location) {
  constexpr int flags = O_RDWR | O_APPEND | O_CREAT;
  if (auto strip = File::open(location, flags); strip || !strip.error().is_not_found()) return strip;
  TRY_SYNC(file::create_parents(location));
  return File::open(location, flags);
}

// Starts from the number of new lines and adds each existing one. Nothing is parsed, so damaged
// lines count here.
Result<> check_room_for(std::size_t new_lines, const File& strip) {
  return for_each_datom_line(strip, [lines = new_lines](std::string_view) mutable -> Result<> {
    return ++lines > max_datoms ? too_many_datoms() : Result<>();
  });
}

file::Result<std::uint64_t> write_at_end(File& strip, const path& location, std::uint64_t size, std::string lines) {
  if (size == 0) {
    // Before the data, so that a file with anything in it is known to have a durable name.
    TRY_SYNC(file::sync_entry(location));
  } else {
    // A line that a crash left open is closed, or it would swallow the first new one.
    char last = '\n';
    TRY_SYNC(strip.read_at(size - 1, {&last, 1}));
    if (last != '\n') lines.insert(0, 1, '\n');
  }
  // `O_APPEND` puts this at the end even though the handle has been read from. The sync must
  // succeed before success is reported.
  TRY_SYNC(strip.write(lines));
  TRY_SYNC(strip.sync_data());
  // Includes a newline put in front. `size` was taken before the write, so the sum is right only
  // while nobody else appends.
  return size + lines.size();
}

Result<std::uint64_t> append_datoms(const path& location, std::span<const Datom> datoms) {
  if (datoms.size() > max_datoms) return too_many_datoms();
  // Every datom is checked before the file is opened, so one that does not fit leaves the file
  // untouched and creates none.
  for (const auto& datom : datoms) TRY_SYNC(check_fits_a_line(datom));
  auto lines = to_lines(datoms);

  auto strip = TRY_SYNC(open_for_appending(location) | or_fail());
  const auto size = TRY_SYNC(strip.size() | or_fail());
  if (size > max_appendable_mb << 20) return fail(fmt::format("Strip file exceeds {}MB limit", max_appendable_mb));
  // Reading the whole file to count its lines is left out while the bytes cannot amount to too
  // many. With a limit of 1000 datoms, that would be below 12000 bytes.
  if (size + lines.size() >= max_datoms * shortest_line) TRY_SYNC(check_room_for(datoms.size(), strip));
  return write_at_end(strip, location, size, std::move(lines)) | or_fail();
}

file::Result<std::uint64_t> replace_datoms(const path& location, std::span<const Datom> datoms) {
  const auto lines = to_lines(datoms);
  const auto temporary = path(location).replace_extension("tmp");
  TRY_SYNC(file::create_parents(location));

  // The temporary file lies in the same directory, so the rename stays within one file system and
  // readers find either the old contents or the new.
  auto replaced = file::write(temporary, lines);
  if (replaced) replaced = file::rename(temporary, location);
  if (!replaced) {
    // The result is ignored so that the caller learns of the first failure, not of the cleaning
    // up.
    std::ignore = file::remove(temporary);
    return std::unexpected(replaced.error());
  }
  TRY_SYNC(file::sync_entry(location));
  return lines.size();
}

// The file is rebuilt from its parsed datoms, so comments, blank lines and damaged lines go as
// well once anything is removed. If nothing matches, it is not written at all.
Result<Purged, StripError> purge_datoms(const path& location, std::string_view entity_id) {
  auto datoms = TRY_SYNC(read_datoms(location));
  const auto removed = std::erase_if(
      datoms, [&](const Datom& datom) { return datom.e == entity_id || datom.v.as_entity_ref() == entity_id; });
  if (removed == 0) return Purged();
  const auto size = replace_datoms(location, datoms);
  if (!size) return std::unexpected(StripError{StripError::Other, format_as(size.error())});
  return Purged{removed, *size};
}

}  // namespace

// The path is taken by value, so it lives in the coroutine's frame for as long as the work runs.
Task<Result<std::vector<Datom>, StripError>> read_strip(std::filesystem::path path) {
  co_return co_await async::blocking([&] { return read_datoms(path); });
}

Result<std::vector<Datom>, StripError> read_strip_blocking(const std::filesystem::path& path) {
  return read_datoms(path);
}

Result<Continuation, StripError> read_strip_since_blocking(const std::filesystem::path& path, const ReadMark& since) {
  return read_datoms_since(path, since);
}

Task<Result<json::Raw, StripError>> read_strip_as_json(std::filesystem::path path) {
  co_return co_await async::blocking([&] { return read_json(path); });
}

Task<Result<std::uint64_t>> write_strip(std::filesystem::path path, std::span<const Datom> datoms, bool append) {
  // `|` binds tighter than `?:`, so `or_fail` converts only the file error of `replace_datoms`;
  // `append_datoms` has done so itself. `datoms` is a view that the caller keeps alive until the
  // task ends.
  co_return co_await async::blocking(
      [&] { return append ? append_datoms(path, datoms) : replace_datoms(path, datoms) | or_fail(); });
}

Task<Result<Purged, StripError>> purge_entity(std::filesystem::path path, std::string_view entity_id) {
  co_return co_await async::blocking([&] { return purge_datoms(path, entity_id); });
}

}  // namespace velunda::services::strip_format
