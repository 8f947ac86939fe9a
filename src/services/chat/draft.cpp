/*
 * Builds each state of a plan from its full list of datoms: an edit or a removal copies the list,
 * changes the copy and hands it to `of`, which derives the snapshot anew. Two states are compared
 * by transaction id alone, so a transaction is carried over or undone as a whole. The draft that
 * an operation starts from stays as it was.
 */
#include "services/chat/draft.hpp"

#include <algorithm>
#include <iterator>
#include <unordered_set>

#include "domain/vocabulary.hpp"
#include "platform/uuid.hpp"

namespace velunda::services::chat {
namespace {

namespace attribute = domain::attribute;
using domain::JsonDatom;

// The views point into the `tx` texts of the datoms, which must stay in place while the set is
// used.
std::unordered_set<std::string_view> transaction_ids(std::span<const JsonDatom> datoms) {
  std::unordered_set<std::string_view> ids;
  for (const auto& datom : datoms) ids.insert(datom.tx);
  return ids;
}

}  // namespace

Result<Draft::Shared> Draft::of(std::string plan_id, Datoms datoms) {
  auto snapshot = TRY_SYNC(derive_snapshot(std::move(plan_id), datoms));
  // Moves the datoms only now, since the snapshot is derived from them first.
  return std::make_shared<const Draft>(std::move(datoms), std::move(snapshot));
}

Result<Draft::Shared> Draft::blank() {
  const auto plan_id = new_ulid();
  const auto root = new_ulid();
  const auto form = new_ulid();
  const auto section = new_ulid();
  const auto title = fmt::format("s:{}", untitled_form);
  const auto initial = [](const std::string& entity, attribute::Name name, std::string value) {
    return JsonDatom{entity, std::string(name), std::move(value), true, "tx:init"};
  };
  return of(
      plan_id,
      {initial(root, attribute::form, "e:" + form), initial(form, attribute::root_section, "e:" + section),
       initial(form, attribute::form_title, title), initial(section, attribute::section_title, title),
       initial(section, attribute::section_item_order, "s:a0"), initial(section, attribute::section_poly, "b:false")});
}

Result<Draft::Shared> Draft::with(std::span<const JsonDatom> edit) const {
  auto datoms = raw_datoms;
  datoms.insert(datoms.end(), edit.begin(), edit.end());
  return of(snapshot.plan_id, std::move(datoms));
}

Result<Draft::Shared> Draft::without_transaction(std::string_view tx_id) const {
  auto datoms = raw_datoms;
  std::erase_if(datoms, [&](const JsonDatom& datom) { return datom.tx == tx_id; });
  return of(snapshot.plan_id, std::move(datoms));
}

Datoms Draft::changes_since(std::span<const JsonDatom> stored) const {
  Datoms changes;
  const auto kept = transaction_ids(raw_datoms);
  const auto undo_id = new_ulid();
  // Goes from the newest to the oldest: if the lost transaction took back "s:A" and then set
  // "s:B", the undo takes back "s:B" first and then sets "s:A" again. Metadata of a transaction is
  // not undone.
  for (auto datom = stored.rbegin(); datom != stored.rend(); ++datom)
    if (!kept.contains(datom->tx) && !attribute::is_tx_metadata(datom->a))
      changes.push_back({datom->e, datom->a, datom->v, !datom->op, undo_id});

  const auto known = transaction_ids(stored);
  std::ranges::copy_if(raw_datoms, std::back_inserter(changes),
                       [&](const JsonDatom& datom) { return !known.contains(datom.tx); });
  return changes;
}

}  // namespace velunda::services::chat
