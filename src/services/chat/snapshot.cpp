/*
 * Turns a plan's datoms into the form, sections, fields and options that the assistant works on.
 * derive_snapshot reduces the datoms to the active ones, builds an Index over them, reads the form
 * and then walks down from the root section. The Index passes by reference through the derive
 * functions and adds up the cost of their lookups, so that the walk can stop. Index and active
 * list hold views into the caller's datoms, while the finished Snapshot owns its texts.
 */
#include "services/chat/snapshot.hpp"

#include <algorithm>
#include <deque>
#include <tuple>

#include <boost/container_hash/hash.hpp>
#include <boost/unordered/unordered_flat_map.hpp>

#include "domain/vocabulary.hpp"
#include "platform/text/number.hpp"

namespace velunda::services::chat {
namespace {

namespace attribute = domain::attribute;
using domain::JsonDatom;

// flatten_sections calls itself once a level, so this bounds the stack too. A child on the 257th
// level below the root section fails.
constexpr std::size_t max_nesting = 256;
constexpr std::size_t max_listed = 100'000;  // sections and fields

// Each entity, attribute and value whose last datom asserts it, in the order of first appearance. An assertion thus
// overrules no other value of its attribute, as it does for `domain::filter_active_datoms`.
std::vector<const JsonDatom*> active_datoms(std::span<const JsonDatom> datoms) {
  using Triple = std::tuple<std::string_view, std::string_view, std::string_view>;
  boost::unordered_flat_map<Triple, std::size_t> places(datoms.size());
  std::vector<const JsonDatom*> latest;
  for (const auto& datom : datoms) {
    // The map holds positions in `latest`, so a later datom replaces the earlier one of its triple
    // in the same place. Asserting A, asserting B, retracting A and asserting A again leaves A
    // before B.
    const auto [place, is_new] = places.try_emplace({datom.e, datom.a, datom.v}, latest.size());
    (is_new ? latest.emplace_back() : latest[place->second]) = &datom;
  }
  std::erase_if(latest, [](const JsonDatom* datom) { return !datom->op; });
  return latest;
}

// The active datoms by entity, and the pointers to a parent by that parent.
//
// An entity with several parents is listed under each, so a small plan can ask for any amount of work and memory.
// Every answer is therefore paid from a budget that no plan without such repetition uses up. After that, nothing is
// found any more.
class Index {
 public:
  explicit Index(std::span<const JsonDatom* const> active) {
    for (const auto* datom : active) {
      const std::string_view text = texts_.emplace_back(parse_tagged_str(datom->v));
      // The pointer attributes are stored the other way round: a datom of child c1 with the value
      // "e:p1" goes under p1, so that all() for p1 lists c1. Other attributes stay under their own
      // entity.
      if (points_at_parent(datom->a))
        entries_[{datom->a, text}].push_back(datom->e);
      else
        entries_[{datom->a, datom->e}].push_back(text);
    }
  }

  // The entity's values, or the entities that point at it, in the order of their datoms.
  std::span<const std::string_view> all(std::string_view entity, attribute::Name name) {
    // The span points into entries_, which nothing changes after the constructor, so callers may
    // look up more while they loop over it.
    const auto found = find(entity, name);
    for (const auto text : found) charge(entity.size() + text.size());
    return found;
  }

  // Once the budget is spent this answers as for a missing value, and callers put in their
  // defaults. Such a result must not get out, which is why flatten_sections asks exhausted()
  // before it succeeds.
  std::optional<std::string> first(std::string_view entity, attribute::Name name) {
    const auto found = find(entity, name);
    if (found.empty()) return std::nullopt;
    spent_ += found.front().size();
    return std::string(found.front());
  }

  bool exhausted() const { return spent_ > budget; }

 private:
  static constexpr std::size_t budget = std::size_t{512} << 20;  // roughly in bytes
  // Charged for each lookup and each listed value, on top of the length of the texts. The budget
  // thus ends after 4,194,304 steps at the latest.
  static constexpr std::size_t cost_of_a_step = 128;

  static bool points_at_parent(attribute::Name name) {
    return name == attribute::section_parent_section_pointer || name == attribute::section_field ||
           name == attribute::section_field_pointer || name == attribute::validation_target;
  }

  void charge(std::size_t bytes) { spent_ += cost_of_a_step + bytes; }

  std::span<const std::string_view> find(std::string_view entity, attribute::Name name) {
    charge(entity.size());
    if (exhausted()) return {};
    const auto found = entries_.find({name, entity});
    if (found == entries_.end()) return {};
    return found->second;
  }

  // A deque, since the views in entries_ need texts that stay where they are. A growing vector
  // would move its strings, and short ones can keep their characters inside the string object.
  std::deque<std::string> texts_;
  boost::unordered_flat_map<std::pair<attribute::Name, std::string_view>, std::vector<std::string_view>> entries_;
  std::size_t spent_ = 0;
};

// Equal keys keep the order of their datoms.
template <class Item>
std::vector<Item> sorted(std::vector<Item> items) {
  std::vector<std::pair<std::string_view, std::size_t>> places;
  places.reserve(items.size());
  for (const auto& item : items) places.emplace_back(item.order, places.size());
  // Compares the order as text, so "10" comes before "2", and then the earlier position. The views
  // point into the items, which may therefore be moved only after this.
  std::ranges::sort(places);

  std::vector<Item> in_order;
  in_order.reserve(items.size());
  for (const auto& place : places) in_order.push_back(std::move(items[place.second]));
  return in_order;
}

// "z" puts a section or slot without an order behind those whose order begins with a digit or a
// letter from a to y.
std::string get_item_order(Index& index, std::string_view id) {
  return index.first(id, attribute::section_item_order).value_or("z");
}

std::vector<Option> derive_options(Index& index, std::string_view field_id) {
  std::vector<Option> options;
  for (const auto id : index.all(field_id, attribute::field_option)) {
    auto label = index.first(id, attribute::field_option_label);
    auto value = index.first(id, attribute::field_value);
    if (id.empty() || !label || !value) continue;
    options.push_back({.id = std::string(id),
                       .label = *std::move(label),
                       .order = index.first(id, attribute::field_option_order).value_or("0"),
                       .value = *std::move(value)});
  }
  return sorted(std::move(options));
}

std::optional<Validation> required_validation(Index& index, std::string_view field_id) {
  for (const auto id : index.all(field_id, attribute::validation_target))
    if (index.first(id, attribute::validation_type) == "required") return Validation{std::string(id)};
  return std::nullopt;
}

// The order is the slot's and not the field's, so a field that points at two slots is listed
// twice, each time in the place of that slot.
Field derive_field(Index& index, const std::string& id, std::string_view slot_id) {
  const auto important = text::parse_int<std::int64_t>(index.first(id, attribute::field_important).value_or(""));
  return {.field_id = id,
          .important = important ? std::optional(*important) : std::nullopt,
          .label = index.first(id, attribute::field_label).value_or("Untitled Field"),
          .list_ref = index.first(id, attribute::field_list_ref),
          .options = derive_options(index, id),
          .order = get_item_order(index, slot_id),
          .slot_id = std::string(slot_id),
          .type = index.first(id, attribute::field_input_type).value_or("singleLineText"),
          .validation = required_validation(index, id)};
}

// Goes from the section to the slots that point at it, and from each slot to the first field that
// points at the slot. A slot without a field is left out.
Section derive_section(Index& index, std::string_view id, std::string_view parent_id) {
  std::vector<Field> fields;
  for (const auto slot_id : index.all(id, attribute::section_field))
    if (const auto field_id = index.first(slot_id, attribute::section_field_pointer))
      fields.push_back(derive_field(index, *field_id, slot_id));

  return {.color = index.first(id, attribute::section_color),
          .display_style = index.first(id, attribute::section_display_style),
          .fields = sorted(std::move(fields)),
          .id = std::string(id),
          .order = get_item_order(index, id),
          .parent_id = std::string(parent_id),
          .poly = index.first(id, attribute::section_poly) == "true",
          .title = index.first(id, attribute::section_title).value_or("Untitled Section")};
}

struct Listing {
  std::vector<Section> sections;
  std::size_t size = 0;  // sections and fields
};

// Lists all that is below a section, depth first. A cycle ends at one of the limits.
Result<> flatten_sections(Index& index, std::string_view parent_id, std::size_t depth, Listing& listing) {
  std::vector<Section> children;
  for (const auto id : index.all(parent_id, attribute::section_parent_section_pointer)) {
    if (depth >= max_nesting) return fail("Sections form a cycle or are nested too deeply");
    // A section with three fields adds 4. In a cycle whose sections have 1,000 fields each, a
    // level adds 1,001, so the 100th level passes max_listed long before max_nesting is reached.
    listing.size += 1 + children.emplace_back(derive_section(index, id, parent_id)).fields.size();
    if (listing.size > max_listed || index.exhausted()) return fail("Plan is too large");
  }
  for (auto& child : sorted(std::move(children))) {
    // A copy, because the child is moved away and the list may reallocate during the descent,
    // which still needs the id.
    const auto id = child.id;
    listing.sections.push_back(std::move(child));
    TRY_SYNC(flatten_sections(index, id, depth + 1, listing));
  }
  // An exhausted index returns no children, so the loops above may not have run at all. Without
  // this check a cut-off listing would pass for a complete one.
  if (index.exhausted()) return fail("Plan is too large");
  return ok;
}

Result<Form> derive_form(Index& index, std::span<const JsonDatom* const> active) {
  const auto first = [&](attribute::Name name) {
    const auto found = std::ranges::find(active, name, &JsonDatom::a);
    return found == active.end() ? nullptr : *found;
  };
  const auto* form = first(attribute::form);
  if (!form) return fail("Missing root entity in strip");
  const auto* root_section = first(attribute::root_section);
  if (!root_section) return fail("Missing root section in strip");

  const auto* title = first(attribute::form_title);
  const auto name = title ? parse_tagged_str(title->v) : "";
  const auto root_section_id = parse_tagged_str(root_section->v);
  return Form{.form_id = parse_tagged_str(form->v),
              .plan_name = name.empty() ? std::string(untitled_form) : name,
              .root_id = form->e,
              .root_section_color = index.first(root_section_id, attribute::section_color),
              .root_section_id = root_section_id};
}

std::string key_of(std::string_view entity, attribute::Name name) { return fmt::format("{}:{}", entity, name); }

std::string key_of_option(std::string_view field_id, std::string_view option_id) {
  return fmt::format("{}:{}:{}", field_id, attribute::field_option, option_id);
}

}  // namespace

// A field can have several options under one attribute, so their keys also carry the option's id.
// For field f1 and the value "e:o1" the key ends in ":o1", while the stored value keeps its tag.
void RawValues::add(const JsonDatom& datom) {
  const bool is_option = datom.a == attribute::field_option;
  values_[is_option ? key_of_option(datom.e, parse_tagged_str(datom.v)) : key_of(datom.e, datom.a)] = datom.v;
}

const std::string* RawValues::raw_v(std::string_view entity, std::string_view attribute) const {
  return find(key_of(entity, attribute));
}

const std::string* RawValues::raw_option_v(std::string_view field_id, std::string_view option_id) const {
  return find(key_of_option(field_id, option_id));
}

const std::string* RawValues::find(const std::string& key) const {
  const auto found = values_.find(key);
  return found == values_.end() ? nullptr : &found->second;
}

Result<Snapshot> derive_snapshot(std::string plan_id, std::span<const JsonDatom> datoms) {
  const auto active = active_datoms(datoms);
  Index index(active);
  auto form = TRY_SYNC(derive_form(index, active));
  Listing listing;
  TRY_SYNC(flatten_sections(index, form.root_section_id, 0, listing));

  Snapshot snapshot{std::move(form), std::move(plan_id), std::move(listing.sections)};
  for (const auto* datom : active) snapshot.raw.add(*datom);
  return snapshot;
}

// "i:42" becomes "42", and "b:" followed by anything but "true" becomes "false". A number that
// cannot be read keeps its tag, so "i:abc" stays "i:abc". A text shorter than two characters
// matches no tag and comes back unchanged.
std::string parse_tagged_str(std::string_view tagged) {
  const auto tag = tagged.substr(0, 2);
  const auto rest = tagged.substr(tag.size());
  if (tag == "s:" || tag == "e:") return std::string(rest);
  if (tag == "b:") return rest == "true" ? "true" : "false";
  if (tag == "i:") {
    if (const auto number = text::parse_int<std::int64_t>(rest)) return std::to_string(*number);
  } else if (tag == "f:") {
    if (const auto number = text::parse_double(rest)) return text::format_json_double(*number);
  }
  return std::string(tagged);
}

}  // namespace velunda::services::chat
