#pragma once

#include <concepts>
#include <initializer_list>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "platform/format.hpp"

// Structured events on standard output, one line each:
//
//   log::warn("Failed to delete {}: {}", path, error);
//   log::info({{"fill_id", id}, {"datoms", count}}, "Fill saved");
//
// An event's target is the module that wrote it, taken from the file's path: src/routes/tags/*.cpp is
// "velunda_server::routes::tags", and src/main/*.cpp is "velunda_server".
namespace velunda::log {

enum class Level { Trace, Debug, Info, Warn, Error, Off };
enum class Format { Plain, JsonLines };

// Until this is called, events go nowhere. `filter` is a list such as "warn,velunda_server::routes=debug": a default
// level, and levels for targets and all below them. One that does not parse counts as "info".
// Call it before other threads log.
void start(std::string_view filter, Format format);

bool enabled(Level level, const std::source_location& where = std::source_location::current());

struct Field {
  template <class T>
  Field(std::string_view field_name, const T& field_value)
      : name(field_name), value(fmt::format("{}", field_value)), quoted(!std::is_arithmetic_v<T>) {}

  std::string_view name;
  std::string value;
  bool quoted;
};

// For helpers that log on their caller's behalf; everything else uses the level objects below.
void write(Level level, const std::source_location& where, std::string_view message,
           std::span<const Field> fields = {});

// A format string, checked at compile time, that knows where it was written.
template <class... Args>
struct Message {
  consteval Message(const char* text, std::source_location place = std::source_location::current())
      : format(text), where(place) {}

  fmt::format_string<const Args&...> format;
  std::source_location where;
};

template <Level level>
struct Writer {
  template <class... Args>
  void operator()(Message<std::type_identity_t<Args>...> message, const Args&... args) const {
    (*this)({}, message, args...);
  }

  template <class... Args>
  void operator()(std::initializer_list<Field> fields, Message<std::type_identity_t<Args>...> message,
                  const Args&... args) const {
    if (enabled(level, message.where)) write(level, message.where, fmt::format(message.format, args...), fields);
  }
};

inline constexpr Writer<Level::Debug> debug;
inline constexpr Writer<Level::Info> info;
inline constexpr Writer<Level::Warn> warn;
inline constexpr Writer<Level::Error> error;

}  // namespace velunda::log
