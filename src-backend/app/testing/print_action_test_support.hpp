#pragma once

// Action-test support for printed output: a text-mode receipt printer chosen
// for T1 and the printed words read back from a print command's bytes
// (bodies in print_action_test_support.cpp).

#include <boost/json/value.hpp>
#include <gtest/gtest.h>

#include <string>

#include "app/testing/action_test_support.hpp"

namespace velmora::app::testing {

class PrintActionFixture : public ActionFixture {
 protected:
  // A tcp printer driven by `terminal`, chosen as T1's receipt printer, in
  // text mode so the printed words read back from the bytes.
  void choose_receipt_printer(const std::string& terminal);
  static std::string printed(const boost::json::value& command);
};

}  // namespace velmora::app::testing
