#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "domain/datom.hpp"
#include "platform/record.hpp"

namespace velunda::domain {

// A datom as it crosses the API.
struct JsonDatom {
  std::string e;
  std::string a;
  std::string v;  // tagged text, as the client spelled it
  bool op = false;
  std::string tx;

  bool operator==(const JsonDatom&) const = default;
};
VELUNDA_RECORD(JsonDatom, SnakeCase, e, a, v, op, tx);

// The same form, written from text that lives elsewhere, by a reader that need not copy it into a JsonDatom.
struct JsonDatomView {
  std::string_view e;
  std::string_view a;
  std::string_view v;
  bool op = false;
  std::string_view tx;
};
VELUNDA_RECORD(JsonDatomView, SnakeCase, e, a, v, op, tx);

// A value that does not parse is kept as text.
Datom json_datom_to_datom(JsonDatom datom);
std::vector<Datom> json_datoms_to_datoms(std::vector<JsonDatom> datoms);

// Values come out in their canonical spelling. Move the argument in, and no text is copied.
JsonDatom datom_to_json_datom(Datom datom);
std::vector<JsonDatom> datoms_to_json_datoms(std::vector<Datom> datoms);

// Appends who wrote each transaction of the list, and when: three datoms each, in the order of first appearance.
void append_tx_metadata(std::vector<JsonDatom>& datoms, std::string_view user_id, std::string_view email);

}  // namespace velunda::domain
