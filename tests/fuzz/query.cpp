/*
 * Checks percent escaping, form pairs and typed query records on arbitrary bytes. Each layer is
 * tested by a round trip: what was decoded is encoded again and must decode to the same thing. The
 * record is read from the raw input and then from a query that to_query spells out by hand.
 */
#include "platform/http/query.hpp"

#include "fuzz/target.hpp"
#include "platform/text/encoding.hpp"
#include "platform/text/text.hpp"

namespace velunda::fuzz {
namespace {

enum class Order { Ascending, Descending };
VELUNDA_ENUM(Order, {Ascending, "asc"}, {Descending, "desc"});

// A member of every kind that the reader knows.
struct Everything {
  std::string search;
  std::int64_t offset = 0;
  std::uint32_t page_size = 20;
  bool archived = false;
  Order order = Order::Ascending;
  std::optional<Uuid> id;

  bool operator==(const Everything&) const = default;
};
VELUNDA_RECORD(Everything, CamelCase, search, (offset, .defaulted = true), (page_size, .defaulted = true),
               (archived, .defaulted = true), (order, .defaulted = true), id);

// Writes the members under the camel-case names that the reader expects, so a member added to the
// record needs a pair here as well. Members that equal their defaults are written too, which makes
// the reader parse them instead of filling them in.
std::string to_query(const Everything& record) {
  text::FormPairs pairs{{"search", record.search},
                        {"offset", fmt::to_string(record.offset)},
                        {"pageSize", fmt::to_string(record.page_size)},
                        {"archived", fmt::to_string(record.archived)},
                        {"order", std::string(to_word(record.order))}};
  // An absent id gets no pair at all, so that it reads back as absent.
  if (record.id) pairs.emplace_back("id", record.id->to_string());
  return text::form_encode(pairs);
}

}  // namespace

void check(std::string_view input) {
  require(text::percent_decode(text::percent_encode(input)) == input, "any bytes survive escaping");

  const auto pairs = text::form_decode(input);
  for (const auto& [name, value] : pairs) require(text::is_utf8(name) && text::is_utf8(value), "pairs are UTF-8");
  // Compares pairs and not texts, because one pair has several spellings: "%41" and "A" both
  // decode to "A".
  require(text::form_decode(text::form_encode(pairs)) == pairs, "pairs read back as they are");

  const auto record = http::read_query<Everything>(input);
  if (!record) return require(text::is_utf8(record.error().message), "a refusal is UTF-8");
  require(http::read_query<Everything>(to_query(*record)) == *record, "a record reads back as it is");
}

}  // namespace velunda::fuzz
