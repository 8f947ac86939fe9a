/*
 * Filters events and prints each as one line, plain or JSON. `start` builds the single `Output`
 * that all logging shares. `write` derives the target from the caller's file while `Target::write`
 * brings a name of its own, and both ask the filter before they meet in `emit`, which checks
 * nothing itself.
 */
#include "platform/log/log.hpp"

#include <array>
#include <optional>

#include <spdlog/logger.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "platform/json/write.hpp"
#include "platform/log/filter.hpp"
#include "platform/log/target.hpp"
#include "platform/text/text.hpp"
#include "platform/time/timestamp.hpp"

namespace velunda::log {
namespace {

struct Output {
  // The lines arrive complete, so the pattern adds nothing to them.
  Output(std::string_view list, Format chosen) : filter(list), format(chosen) { logger.set_pattern("%v"); }

  // Must stay above `lowest` and `highest`, whose initializers read it.
  Filter filter;
  Level lowest = filter.lowest();
  Level highest = filter.highest();
  Format format;
  spdlog::logger logger{"", std::make_shared<spdlog::sinks::stdout_sink_mt>()};  // flushes each line under a lock
};

// Never destroyed: other threads may still log while the process exits.
[[clang::no_destroy]] std::optional<Output> output;

// Borrows the message and the fields, so it must not outlive the call that logs them.
struct Event {
  Timestamp time;
  std::string_view level;
  std::string target;
  std::string_view message;
  std::span<const Field> fields;
};

// Beyond the ASCII controls this takes in DEL, the C1 range up to 0x9f, and the Unicode line and
// paragraph separators.
constexpr bool is_control_or_line_break(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029;
}

// Text from outside must not be able to forge a line or steer a terminal.
void append_escaped(std::string& line, std::string_view bytes) {
  const std::string valid = text::to_utf8_lossy(bytes);
  for (std::string_view rest = valid; !rest.empty();) {
    const char* start = rest.data();
    const char32_t c = text::pop_char(rest);
    if (!is_control_or_line_break(c)) {
      // `pop_char` has moved `rest` past one character, so the distance is its length in bytes.
      line.append(start, rest.data() - start);
    } else {
      line += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : fmt::format("\\u{:04x}", std::uint32_t{c});
    }
  }
}

std::string plain_line(const Event& event) {
  std::string line = fmt::format("{} {:>5} {}: ", event.time, event.level, event.target);
  append_escaped(line, event.message);
  for (const Field& field : event.fields) {
    line.append(" ").append(field.name).append("=");
    append_escaped(line, field.value);
  }
  return line;
}

// JSON has no spelling for "inf" or "nan".
bool is_json_literal(const Field& field) {
  // Numbers are told by having a digit. "inf" and "nan" have none and end up as JSON strings.
  return !field.quoted && (field.value == "true" || field.value == "false" ||
                           field.value.find_first_of("0123456789") != std::string::npos);
}

std::string json_line(const Event& event) {
  std::string line = fmt::format(R"({{"timestamp":"{}","level":"{}","fields":{{"message":)", event.time, event.level);
  json::write(line, event.message);
  for (const Field& field : event.fields) {
    json::write(line += ',', field.name);
    line += ':';
    line += is_json_literal(field) ? field.value : json::to_string(field.value);
  }
  json::write(line += R"(},"target":)", event.target);
  line += '}';
  return line;
}

void emit(Level level, std::string target, std::string_view message, std::span<const Field> fields) {
  // `Off` has no name here, so it must not reach this function.
  constexpr std::array<std::string_view, 5> names{"TRACE", "DEBUG", "INFO", "WARN", "ERROR"};
  const Event event{.time = Timestamp::from_unix_micros(Timestamp::now().unix_micros()),
                    .level = names[std::to_underlying(level)],
                    .target = std::move(target),
                    .message = message,
                    .fields = fields};
  const std::string line = output->format == Format::JsonLines ? json_line(event) : plain_line(event);
  // The filter has already decided, so every line goes out at info, which a new spdlog logger lets
  // through. The real level is in the text.
  output->logger.log(spdlog::level::info, spdlog::string_view_t(line));
}

}  // namespace

void start(std::string_view filter, Format format) { output.emplace(filter, format); }

bool enabled(Level level, const std::source_location& where) {
  // Below the lowest level or from the highest up, all targets agree, so the path is worked out
  // only in between. With "warn,a=debug", Trace and Error need no lookup, but Info does.
  if (!output || level < output->lowest) return false;
  return level >= output->highest || level >= output->filter.level_of(target_of(where.file_name()));
}

void write(Level level, const std::source_location& where, std::string_view message, std::span<const Field> fields) {
  // `Off` is the top of the enum, so `enabled` alone would let it pass.
  if (level == Level::Off || !enabled(level, where)) return;
  emit(level, target_of(where.file_name()), message, fields);
}

void Target::write(Level level, std::string_view message) const {
  if (output && level >= output->filter.level_of(name_)) emit(level, std::string(name_), message, {});
}

}  // namespace velunda::log
