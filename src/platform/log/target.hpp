#pragma once

#include "platform/log/log.hpp"

namespace velunda::log {

// For events that operators filter under a name other than that of the module which writes them.
class Target {
 public:
  explicit constexpr Target(std::string_view name) : name_(name) {}

  template <class... Args>
  void info(fmt::format_string<const Args&...> format, const Args&... args) const {
    write(Level::Info, fmt::format(format, args...));
  }

  template <class... Args>
  void warn(fmt::format_string<const Args&...> format, const Args&... args) const {
    write(Level::Warn, fmt::format(format, args...));
  }

  template <class... Args>
  void error(fmt::format_string<const Args&...> format, const Args&... args) const {
    write(Level::Error, fmt::format(format, args...));
  }

 private:
  void write(Level level, std::string_view message) const;

  std::string_view name_;
};

}  // namespace velunda::log
