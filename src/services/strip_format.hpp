#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/datom.hpp"
#include "platform/async/task.hpp"
#include "platform/json/fwd.hpp"

// A strip file is an append-only log, one datom a line, with five fields between tabs:
//
//   entity   attribute   tagged value in base64   1 (assert) or 0 (retract)   transaction
//
// Blank lines and lines that begin with "#" are ignored. All work on the file, parsing included, is done off the
// loops. Nothing here locks: whoever writes holds the strip's row.
namespace velunda::services::strip_format {

inline constexpr std::size_t max_datoms = 500'000;
inline constexpr std::uint64_t max_appendable_mb = 100;

struct StripError {
  enum Kind { NoFile, CannotOpen, Other };

  Kind kind;
  std::string message;
};

inline const std::string& format_as(const StripError& error) { return error.message; }

// In file order, retractions and repetitions included. A damaged line is skipped with a warning.
Task<Result<std::vector<domain::Datom>, StripError>> read_strip(std::filesystem::path path);

// The same for a caller that is inside `async::blocking` already.
Result<std::vector<domain::Datom>, StripError> read_strip_blocking(const std::filesystem::path& path);

// Where a later read of the file may go on: the length of the lines read, a digest of them, and the datoms among them.
struct ReadMark {
  std::uint64_t length = 0;
  std::string digest;
  std::size_t datoms = 0;
};

struct Continuation {
  std::vector<domain::Datom> datoms;
  bool from_start = true;        // or only those after the mark
  std::optional<ReadMark> mark;  // none while the file ends inside a line
};

// For work repeated on a file that grows: the datoms after those of `since`, if the file still begins with the very
// bytes that it was taken of, or else all of them. Either way as `read_strip_blocking` would give them, limit included.
Result<Continuation, StripError> read_strip_since_blocking(const std::filesystem::path& path, const ReadMark& since);

// The same as a JSON array of `JsonDatom`. It holds one datom at a time, which for a large strip is much faster.
Task<Result<json::Raw, StripError>> read_strip_as_json(std::filesystem::path path);

// With `append`, adds the lines by one write and one data sync, after refusing a batch that would not read back as it
// is or would take the file past a limit. Otherwise replaces the file in one step. Creates what is missing, and gives
// the file's new length. On success all of it survives a crash; a failed append may leave part of the batch.
Task<Result<std::uint64_t>> write_strip(std::filesystem::path path, std::span<const domain::Datom> datoms, bool append);

struct Purged {
  std::size_t datoms = 0;  // if none, the file has not been touched
  std::uint64_t new_size = 0;
};

// Rewrites the file without the datoms that are about the entity or refer to it.
Task<Result<Purged, StripError>> purge_entity(std::filesystem::path path, std::string_view entity_id);

}  // namespace velunda::services::strip_format
