#include "services/fill_service/summary_inputs.hpp"

#include <chrono>

#include "platform/cache/cache.hpp"
#include "services/strip_service.hpp"

namespace velunda::services::fill_service {
namespace {

using namespace std::chrono_literals;
using domain::Datom;
using strip_format::ReadMark;

// Made of the file's bytes up to `mark`.
template <class T>
struct Made {
  ReadMark mark;
  T value;
};

template <class T>
using Kept = Cache<std::string, std::shared_ptr<const Made<T>>>;

// At some hundred bytes a datom, what is kept stays under half a gigabyte. A larger strip is parsed each time.
constexpr std::size_t most_plan_datoms = 10'000;
constexpr std::size_t most_fill_datoms = 2'000;

Kept<domain::PlanStructure>& plans() {
  static Kept<domain::PlanStructure> kept({.capacity = 64, .time_to_idle = 10min});
  return kept;
}

// A fill's entry holds about one datom for each answer, however often the answers changed.
Kept<std::vector<Datom>>& fills() {
  static Kept<std::vector<Datom>> kept({.capacity = 512, .time_to_idle = 10min});
  return kept;
}

std::string key_of(std::string_view base_path, std::string_view path) { return fmt::format("{}\n{}", base_path, path); }

std::vector<Datom> active_of(std::vector<Datom> datoms) {
  std::vector<Datom> active;
  for (const Datom* datom : domain::filter_active_datoms(datoms))
    active.push_back(std::move(datoms[static_cast<std::size_t>(datom - datoms.data())]));
  return active;
}

}  // namespace

ServiceResult<std::shared_ptr<const domain::PlanStructure>> plan_structure(std::string_view base_path,
                                                                           std::string_view path) {
  const auto key = key_of(base_path, path);
  const auto kept = plans().get(key).value_or(nullptr);
  auto read = TRY_SYNC(StripService::read_strip_file_since_blocking(base_path, path, kept ? kept->mark : ReadMark()));
  if (kept && !read.from_start && read.datoms.empty())
    return std::shared_ptr<const domain::PlanStructure>(kept, &kept->value);

  // A plan that has grown is read again whole, as its structure is made of all of it.
  if (!read.from_start) read = TRY_SYNC(StripService::read_strip_file_since_blocking(base_path, path, {}));
  auto made = std::make_shared<const Made<domain::PlanStructure>>(read.mark.value_or(ReadMark()),
                                                                  domain::parse_plan_structure(std::move(read.datoms)));
  if (read.mark && made->value.datoms->size() <= most_plan_datoms) plans().insert(key, made);
  return std::shared_ptr<const domain::PlanStructure>(made, &made->value);
}

ServiceResult<std::vector<Datom>> active_fill_datoms(std::string_view base_path, std::string_view path) {
  const auto key = key_of(base_path, path);
  const auto kept = fills().get(key).value_or(nullptr);
  auto read = TRY_SYNC(StripService::read_strip_file_since_blocking(base_path, path, kept ? kept->mark : ReadMark()));

  // Of the datoms before the new ones only the active count, so the active of both are those of the whole file.
  std::vector<Datom> datoms;
  if (!read.from_start) datoms = kept->value;
  datoms.insert(datoms.end(), std::make_move_iterator(read.datoms.begin()), std::make_move_iterator(read.datoms.end()));
  auto active = active_of(std::move(datoms));
  if (read.mark && active.size() <= most_fill_datoms)
    fills().insert(key, std::make_shared<const Made<std::vector<Datom>>>(*std::move(read.mark), active));
  return active;
}

}  // namespace velunda::services::fill_service
