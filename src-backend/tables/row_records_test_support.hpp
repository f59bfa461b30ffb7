#pragma once

// Every table's row record without its type, for the all-tables property
// test: its table, its members, and a stored row decoded into the record and
// encoded again. The records' code is built in two halves
// (row_records_test_support.cpp, row_records_rest_test_support.cpp).

#include <boost/describe/members.hpp>
#include <boost/mp11/algorithm.hpp>

#include <string>
#include <type_traits>
#include <vector>

#include "tables/row_codec.hpp"
#include "tables/table_record.hpp"

namespace velmora::crud::testing {

struct RowRecord {
  const SchemaTable& (*table)();
  std::vector<std::string> members;
  Result<SqlRow> (*decoded_and_encoded)(const SqlRow&);
  // The same from a statement's current row.
  Result<SqlRow> (*decoded_in_place_and_encoded)(const StatementRow&);
};

template <class R>
Result<SqlRow> decoded_in_place_and_encoded(const StatementRow& stored) {
  R record{};
  VELMORA_TRY(decode_row_into(stored, record));
  return encode_row(record);
}

// All of them, in the order of rows::all_row_records.
std::vector<RowRecord> all_row_records();
// The second half of that list (from position size / 2 on).
std::vector<RowRecord> second_half_row_records();

template <class R>
Result<SqlRow> decoded_and_encoded(const SqlRow& stored) {
  VELMORA_ASSIGN_OR_RETURN(auto record, decode_row<R>(stored));
  return encode_row(record);
}

// The records of a type list.
template <class Records>
std::vector<RowRecord> row_records_of() {
  std::vector<RowRecord> out;
  boost::mp11::mp_for_each<boost::mp11::mp_transform<std::add_pointer_t, Records>>([&](auto* tag) {
    using R = std::remove_pointer_t<decltype(tag)>;
    auto names = []<template <class...> class L, class... D>(L<D...>) { return std::vector<std::string>{D::name...}; };
    out.push_back({&record_table<R>, names(boost::describe::describe_members<R, boost::describe::mod_public>{}),
                   &decoded_and_encoded<R>, &decoded_in_place_and_encoded<R>});
  });
  return out;
}

}  // namespace velmora::crud::testing
