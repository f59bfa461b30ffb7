// The second half of the row records of every table (row_records_test_support.hpp).

#include "tables/row_records_test_support.hpp"

#include "tables/rows/all.hpp"

namespace velmora::crud::testing {

std::vector<RowRecord> second_half_row_records() {
  constexpr std::size_t half = boost::mp11::mp_size<rows::all_row_records>::value / 2;
  return row_records_of<boost::mp11::mp_drop_c<rows::all_row_records, half>>();
}

}  // namespace velmora::crud::testing
