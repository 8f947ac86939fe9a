/*
 * Parses a list of rules into a map from module to level, and gives a target the level of the
 * first rule that covers it. `target_of` builds targets from source paths in the `::` form that
 * rules use. The constructor always leaves a rule for "", so a lookup cannot come up empty.
 */
#include "platform/log/filter.hpp"

#include <algorithm>
#include <array>
#include <optional>

#include "platform/text/text.hpp"

namespace velunda::log {
namespace {

constexpr auto level_in = &std::pair<const std::string, Level>::second;

std::optional<Level> parse_level(std::string_view word) {
  constexpr std::array<std::string_view, 6> words{"trace", "debug", "info", "warn", "error", "off"};
  const auto* found = std::ranges::find(words, text::ascii_lower(text::trim(word)));
  if (found == words.end()) return std::nullopt;
  // The words stand in the order of the enum, so the index is the level: "warn" is 3.
  return static_cast<Level>(found - words.begin());
}

// The `::` after the prefix keeps a rule for `routes::tag` from covering `routes::tags`.
bool covers(std::string_view module, std::string_view target) {
  return module.empty() || target == module ||
         (target.starts_with(module) && target.substr(module.size()).starts_with("::"));
}

}  // namespace

std::string target_of(std::string_view file) {
  constexpr std::string_view root = "src/";
  const std::size_t start = file.rfind(root);
  // Without any slash `rfind` gives npos, and adding 1 wraps to 0, which keeps the whole name.
  std::string_view module = file.substr(start == std::string_view::npos ? file.rfind('/') + 1 : start + root.size());
  module = module.substr(0, module.rfind('.'));
  if (module == "main" || module.starts_with("main/")) return "velunda_server";
  // Outside the platform, the files of a layer's subfolder are one module.
  if (!module.starts_with("platform/")) module = module.substr(0, module.find('/', module.find('/') + 1));
  return "velunda_server::" + text::replace_all(module, "/", "::");
}

Filter::Filter(std::string_view list) {
  for (const std::string_view rule : text::split(list, ',')) {
    if (text::trim(rule).empty()) continue;
    const std::size_t equals = rule.find('=');
    const bool for_all = equals == std::string_view::npos;
    const auto level = parse_level(for_all ? rule : rule.substr(equals + 1));
    if (!level) {
      // One bad rule discards them all, and the empty map then gets Info below.
      rules_.clear();
      break;
    }
    rules_[std::string(for_all ? "" : text::trim(rule.substr(0, equals)))] = *level;
  }
  // Keeps a default that the list gave. With "a=debug" alone, everything outside `a` is Off.
  rules_.try_emplace("", rules_.empty() ? Level::Info : Level::Off);
}

Level Filter::level_of(std::string_view target) const {
  return std::ranges::find_if(rules_, [&](const auto& rule) { return covers(rule.first, target); })->second;
}

Level Filter::lowest() const { return std::ranges::min_element(rules_, {}, level_in)->second; }
Level Filter::highest() const { return std::ranges::max_element(rules_, {}, level_in)->second; }

}  // namespace velunda::log
