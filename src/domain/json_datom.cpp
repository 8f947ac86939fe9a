/*
 * Converts datoms between their typed form and the JSON form, whose value is tagged text, and adds
 * metadata to transactions. Both conversions consume their input, keep its order and accept any
 * value text.
 */
#include "domain/json_datom.hpp"

#include <unordered_set>

#include "domain/vocabulary.hpp"
#include "platform/time/timestamp.hpp"

namespace velunda::domain {
namespace {

template <class From, class To>
std::vector<To> convert_each(std::vector<From> datoms, To (*convert)(From)) {
  std::vector<To> converted;
  converted.reserve(datoms.size());
  for (auto& datom : datoms) converted.push_back(convert(std::move(datom)));
  return converted;
}

// Lists each transaction once, by first appearance. The result holds copies because
// `append_tx_metadata` grows `datoms` while walking it, which could leave views dangling.
std::vector<std::string> transactions_of(const std::vector<JsonDatom>& datoms) {
  std::vector<std::string> transactions;
  std::unordered_set<std::string_view> seen;
  for (const auto& datom : datoms)
    if (seen.insert(datom.tx).second) transactions.push_back(datom.tx);
  return transactions;
}

}  // namespace

Datom json_datom_to_datom(JsonDatom datom) {
  auto value = DatomValue::from_tagged_string(std::move(datom.v));
  // A malformed value is kept as text instead of being refused: "i:abc" becomes the String
  // "s:i:abc".
  if (!value) value = DatomValue::string(value.error().text);
  return {std::move(datom.e), std::move(datom.a), *std::move(value), datom.op, std::move(datom.tx)};
}

std::vector<Datom> json_datoms_to_datoms(std::vector<JsonDatom> datoms) {
  return convert_each(std::move(datoms), json_datom_to_datom);
}

JsonDatom datom_to_json_datom(Datom datom) {
  return {std::move(datom.e), std::move(datom.a), std::move(datom.v).to_tagged_string(), datom.op, std::move(datom.tx)};
}

std::vector<JsonDatom> datoms_to_json_datoms(std::vector<Datom> datoms) {
  return convert_each(std::move(datoms), datom_to_json_datom);
}

// Adds three datoms per transaction, and none to an empty list. A second call would add them
// again.
void append_tx_metadata(std::vector<JsonDatom>& datoms, std::string_view user_id, std::string_view email) {
  for (const auto& tx : transactions_of(datoms)) {
    const auto add = [&](std::string_view name, std::string_view text) {
      // The transaction is itself the entity that the metadata describes.
      datoms.push_back({tx, std::string(name), DatomValue::string(text).to_tagged_string(), true, tx});
    };
    add(attribute::tx_user_id, user_id);
    add(attribute::tx_email, email);
    add(attribute::tx_timestamp, Timestamp::now().to_rfc3339());
  }
}

}  // namespace velunda::domain
