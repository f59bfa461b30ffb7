#pragma once

// Compact JSON text of a value tree.
//
// Texts use standard JSON escaping: quotation mark and backslash escaped,
// \b \t \n \f \r for those bytes, \u00xx (lower-case hex) for the other bytes
// below 0x20; everything else (solidus, 0x7F, non-ASCII UTF-8) is written as
// is. Integers in decimal; doubles in their shortest form with a ".0" when
// they would read as integers (9100.0); non-finite doubles as null.
//
//   write_sorted   every object's members in ascending byte order of their
//                  names: the form of every reply.
//   write_ordered  members in the object's own (insertion) order: stored,
//                  hashed and peer-bound texts and fixed-order envelopes.

#include <boost/json/value.hpp>

#include <string>
#include <string_view>

namespace velmora::json {

std::string write_sorted(const boost::json::value& value);
std::string write_ordered(const boost::json::value& value);

// Appends write_sorted(value) to `out`.
void append_sorted(std::string& out, const boost::json::value& value);

// Appends one JSON string literal (with its quotes) to `out`.
void append_json_string(std::string& out, std::string_view text);

}  // namespace velmora::json
