// The row records of every table: the first half built here, the second in
// row_records_rest_test_support.cpp.

#include "tables/row_records_test_support.hpp"

#include <iterator>

#include "tables/rows/all.hpp"

namespace velmora::crud::testing {

std::vector<RowRecord> all_row_records() {
  constexpr std::size_t half = boost::mp11::mp_size<rows::all_row_records>::value / 2;
  auto out = row_records_of<boost::mp11::mp_take_c<rows::all_row_records, half>>();
  auto rest = second_half_row_records();
  out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return out;
}

}  // namespace velmora::crud::testing
