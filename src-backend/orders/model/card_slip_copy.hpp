#pragma once

// One copy of a card slip on a thermal receipt: the customer's or the
// merchant's, and which slips need a merchant copy.

#include "base/card_slip.hpp"
#include "print/thermal_document.hpp"

namespace velmora::orders {

enum class CardSlipCopy { Customer, Merchant };

// Appends the copy's blocks, after a separator unless the document already
// ends with one.
void push_card_slip_copy(print::ThermalDocument& doc, const CardSlip& slip, CardSlipCopy copy);

// A sale neither PIN-verified, signed on the device nor receipt-optional.
bool card_slip_needs_merchant_copy(const CardSlip& slip);

}  // namespace velmora::orders
